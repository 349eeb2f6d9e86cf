#include "clipwright/G726/SubbandWindow.h"

#include "clipwright/G726/Layer2Tables.h"

#include <cmath>
#include <cstring>

namespace {

// 1 / (2 cos((2k + 1) pi / 2N)) for the stages of the fast cosine transform.
template <int N> struct Twiddle {
    float v[N / 2];
    Twiddle()
    {
        for (int k = 0; k < N / 2; ++k)
            v[k] = float(0.5 / std::cos((2 * k + 1) * M_PI / (2 * N)));
    }
};

using Lanes = float[SubbandWindow::kSets];

// X[n] = sum x[k] cos(pi n (2k + 1) / 2N), by the even/odd split of the recursive fast transform,
// of every set at once: each set goes through the same operations in the same order as alone,
// and the innermost loops over the sets run on vector registers.
template <int N> inline void Dct(const Lanes* x, Lanes* X)
{
    constexpr int L = SubbandWindow::kSets;
    if constexpr (N == 1) {
        for (int l = 0; l < L; ++l)
            X[0][l] = x[0][l];
    } else {
        static const Twiddle<N> t;
        Lanes a[N / 2], b[N / 2], A[N / 2], B[N / 2 + 1];
        for (int k = 0; k < N / 2; ++k) {
            for (int l = 0; l < L; ++l) {
                a[k][l] = x[k][l] + x[N - 1 - k][l];
                b[k][l] = (x[k][l] - x[N - 1 - k][l]) * t.v[k];
            }
        }
        Dct<N / 2>(a, A);
        Dct<N / 2>(b, B);
        for (int l = 0; l < L; ++l)
            B[N / 2][l] = 0.0f;
        for (int n = 0; n < N / 2; ++n) {
            for (int l = 0; l < L; ++l) {
                X[2 * n][l] = A[n][l];
                X[2 * n + 1][l] = B[n][l] + B[n + 1][l];
            }
        }
    }
}

} // namespace

void SubbandWindow::Clear()
{
    std::memset(m_V, 0, sizeof m_V);
    m_Newest = 0;
}

void SubbandWindow::Transform(const Sets& subbandSamples, Sets& transformed)
{
    Dct<32>(subbandSamples, transformed);
}

void SubbandWindow::Do(const Sets& X, int set, float* output)
{
    m_Newest = (m_Newest + 15) & 15;
    const int r = m_Newest;

    // The standard's matrixing V[i] = sum S[k] cos((16 + i)(2k + 1) pi / 64) is a 32-point
    // cosine transform X read forwards and backwards with signs.
    float* v = m_V + 64 * r;
    for (int i = 0; i < 16; ++i)
        v[i] = X[16 + i][set];
    v[16] = 0.0f;
    for (int i = 17; i < 48; ++i)
        v[i] = -X[48 - i][set];
    for (int i = 48; i < 64; ++i)
        v[i] = -X[i - 48][set];

    // Window: slot of age a contributes value j (even ages) or 32 + j (odd ages) with D[32a + j].
    // The ages run outermost so that the 32 sums go side by side over contiguous values; each
    // sum still adds its terms in the same order, so the output is the same to the bit.
    const float* D = layer2::Window();
    float sum[32] = {};
    for (int a = 0; a < 16; a += 2) {
        const float* even = m_V + 64 * ((r + a) & 15);
        const float* odd = m_V + 64 * ((r + a + 1) & 15) + 32;
        const float* De = D + 32 * a;
        const float* Do = D + 32 * (a + 1);
        for (int j = 0; j < 32; ++j) {
            sum[j] += De[j] * even[j];
            sum[j] += Do[j] * odd[j];
        }
    }
    for (int j = 0; j < 32; ++j)
        output[2 * j] = sum[j];
}
