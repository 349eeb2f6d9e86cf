#include "SubbandWindow.h"

#include "Layer2Tables.h"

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

// X[n] = sum x[k] cos(pi n (2k + 1) / 2N), by the even/odd split of the recursive fast transform.
template <int N> inline void Dct(const float* x, float* X)
{
    if constexpr (N == 1) {
        X[0] = x[0];
    } else {
        static const Twiddle<N> t;
        float a[N / 2], b[N / 2], A[N / 2], B[N / 2 + 1];
        for (int k = 0; k < N / 2; ++k) {
            a[k] = x[k] + x[N - 1 - k];
            b[k] = (x[k] - x[N - 1 - k]) * t.v[k];
        }
        Dct<N / 2>(a, A);
        Dct<N / 2>(b, B);
        B[N / 2] = 0.0f;
        for (int n = 0; n < N / 2; ++n) {
            X[2 * n] = A[n];
            X[2 * n + 1] = B[n] + B[n + 1];
        }
    }
}

} // namespace

void SubbandWindow::Clear()
{
    std::memset(m_V, 0, sizeof m_V);
    m_Newest = 0;
}

void SubbandWindow::Do(const float* s, float* output)
{
    m_Newest = (m_Newest + 15) & 15;
    const int r = m_Newest;

    // The standard's matrixing V[i] = sum S[k] cos((16 + i)(2k + 1) pi / 64) is a 32-point
    // cosine transform X read forwards and backwards with signs.
    float X[32];
    Dct<32>(s, X);
    float* v = m_V + 64 * r;
    for (int i = 0; i < 16; ++i)
        v[i] = X[16 + i];
    v[16] = 0.0f;
    for (int i = 17; i < 48; ++i)
        v[i] = -X[48 - i];
    for (int i = 48; i < 64; ++i)
        v[i] = -X[i - 48];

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
