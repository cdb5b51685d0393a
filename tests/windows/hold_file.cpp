// hold_file FILE [--reader]: opens FILE with no sharing at all, as a fax program that still
// receives it does (with --reader: for reading, sharing it with readers alone, as a viewer
// does), says "held" on standard output, and keeps it until a line (or the end) comes on
// standard input. Exit status 1 when the file cannot be opened.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    const bool reader = argc == 3 && std::wstring(argv[2]) == L"--reader";
    if (argc != 2 && !reader) {
        std::fputs("usage: hold_file FILE [--reader]\n", stderr);
        return 2;
    }
    const HANDLE file =
        ::CreateFileW(argv[1], reader ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, reader ? FILE_SHARE_READ : 0,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open the file (error %lu)\n", ::GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    ::CloseHandle(file);
    return 0;
}
