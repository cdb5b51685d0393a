// TempDir on Windows: a fresh folder under the user's temporary folder, removed with its tree.
#include "tests/support/TempDir.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

// Removes a folder with everything in it; read-only files too, a link or junction
// itself but never what it points to. No test leaves a file open.
void removeTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = folder + L"\\" + name;
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            const DWORD attributes = entry.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                ::DeleteFileW(path.c_str());
            else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                ::RemoveDirectoryW(path.c_str());
            else
                removeTree(path);
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempDir::TempDir()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH)
        throw std::runtime_error("Cannot find the temporary folder");
    std::wstring folder(base, n);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = folder + L"\\vardale-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64() % 100000);
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            m_path = narrow(candidate);
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("Cannot create a temporary folder under " + narrow(folder));
}

TempDir::~TempDir()
{
    // In the long form of the path, which reaches also what a test made deeper than
    // MAX_PATH (the run-time library's own iteration does not take that form).
    removeTree(L"\\\\?\\" + widen(m_path));
}

std::string TempDir::filePath(const std::string& name) const
{
    return m_path + "\\" + name;
}

bool TempDir::exists(const std::string& name) const
{
    return ::GetFileAttributesW(widen(filePath(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace testsupport
