// The framework's wide string, by role: a value type over std::wstring. The system's
// texts live in it; a zero character is just another character inside it.
#pragma once

#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    // Null becomes the empty string. The text is read up to its first zero character; the
    // constructor with a length keeps zeros inside.
    CString(const wchar_t* text) : m_text(text ? text : L"") {}  // NOLINT(google-explicit-constructor)
    CString(std::wstring text) : m_text(std::move(text)) {}      // NOLINT(google-explicit-constructor)
    CString(const wchar_t* text, int length) : m_text(text, static_cast<std::size_t>(length)) {}

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    wchar_t GetAt(int i) const { return m_text[static_cast<std::size_t>(i)]; }
    wchar_t operator[](int i) const { return GetAt(i); }
    // The pointer stays owned by this string and holds until the string is changed or destroyed. A
    // reader that stops at a zero character sees only the text before it.
    operator const wchar_t*() const { return m_text.c_str(); }  // NOLINT(google-explicit-constructor)
    CString& operator+=(const CString& other) {
        m_text += other.m_text;
        return *this;
    }
    CString& operator+=(wchar_t c) {
        m_text += c;
        return *this;
    }
    friend CString operator+(CString a, const CString& b) { return a += b; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    // An n beyond the end gives the whole string.
    CString Left(int n) const { return CString(m_text.substr(0, static_cast<std::size_t>(n))); }
    // first may equal the length, which gives an empty string; beyond that substr throws
    // std::out_of_range.
    CString Mid(int first) const { return CString(m_text.substr(static_cast<std::size_t>(first))); }
    CString Mid(int first, int n) const {
        return CString(m_text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(n)));
    }
    // In "a,b" the comma is found at 1; a search from 2 gives -1, as does a start past the end.
    int Find(wchar_t c, int start = 0) const {
        auto pos = m_text.find(c, static_cast<std::size_t>(start));
        return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
    }

    std::wstring& Str() { return m_text; }
    const std::wstring& Str() const { return m_text; }

private:
    std::wstring m_text;
};
