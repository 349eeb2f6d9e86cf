#include "clipwright/G726/Getopt2.h"

#include <cctype>
#include <cstring>

Getopt2::Getopt2(const char* options, const char* optionLetters) : m_OptionLetters(optionLetters ? optionLetters : "")
{
    if (!options)
        options = "";
    m_Length = int(std::strlen(options));
    m_Copy = new char[size_t(m_Length) + 1];
    std::memcpy(m_Copy, options, size_t(m_Length) + 1);
}

Getopt2::~Getopt2() { delete[] m_Copy; }

Getopt2::operator int()
{
    m_Arg = nullptr;
    while (m_Cursor < m_Length && m_Copy[m_Cursor] == ' ' && !m_PrevNoArg)
        ++m_Cursor;
    if (m_Cursor >= m_Length)
        return -1;
    int letter;
    if (m_PrevNoArg && !std::isspace((unsigned char)m_Copy[m_Cursor])) {
        letter = (unsigned char)m_Copy[m_Cursor++];
    } else {
        while (m_Cursor < m_Length && std::isspace((unsigned char)m_Copy[m_Cursor]))
            ++m_Cursor;
        if (m_Cursor + 1 >= m_Length || m_Copy[m_Cursor] != '-')
            return -1;
        letter = (unsigned char)m_Copy[m_Cursor + 1];
        m_Cursor += 2;
    }
    m_PrevNoArg = false;
    const char* at = letter == ':' ? nullptr : std::strchr(m_OptionLetters, letter);
    if (!at || letter == 0)
        return '-';
    if (at[1] != ':') {
        m_PrevNoArg = true;
        return letter;
    }
    while (m_Cursor < m_Length && std::isspace((unsigned char)m_Copy[m_Cursor]))
        ++m_Cursor;
    m_Arg = m_Copy + m_Cursor;
    while (m_Cursor < m_Length && !std::isspace((unsigned char)m_Copy[m_Cursor]))
        ++m_Cursor;
    m_Copy[m_Cursor] = 0;
    if (m_Cursor < m_Length)
        ++m_Cursor;
    return letter;
}
