// Process on Windows: the process at the other end of a named pipe, its user's security identifier, and a wait on its handle.
#include "platform/Process.h"

#include "platform/win/Win32.h"

#include <sddl.h>

#include <memory>
#include <vector>

namespace platform {

namespace {

// FNV-1a of the text of a security identifier ("S-1-5-21-...-1001"): a number
// that stands for the user as a user id does on POSIX systems.
uint32_t hashOf(const wchar_t* text) noexcept
{
    uint32_t hash = 2166136261u;
    for (; *text != L'\0'; ++text) {
        hash ^= static_cast<uint16_t>(*text);
        hash *= 16777619u;
    }
    return hash;
}

std::optional<uint32_t> userOfProcess(HANDLE process) noexcept
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return std::nullopt;
    win::HandleGuard tokenGuard(token);
    DWORD bytes = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    if (bytes == 0)
        return std::nullopt;
    std::vector<unsigned char> buffer(bytes);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes))
        return std::nullopt;
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::nullopt;
    const uint32_t id = hashOf(text);
    ::LocalFree(text);
    return id;
}

}  // namespace

uint32_t CurrentUserId() noexcept
{
    return userOfProcess(::GetCurrentProcess()).value_or(0);
}

// fd is the handle of a named pipe's end (as QLocalSocket gives it): handles are
// numbers that fit in 32 bits, taken back by sign extension.
std::optional<SocketPeer> PeerOfSocket(int fd) noexcept
{
    const HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
    DWORD flags = 0;
    if (!::GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr))
        return std::nullopt;
    ULONG processId = 0;
    const BOOL known = (flags & PIPE_SERVER_END) != 0 ? ::GetNamedPipeClientProcessId(pipe, &processId)
                                                      : ::GetNamedPipeServerProcessId(pipe, &processId);
    if (!known || processId == 0)
        return std::nullopt;
    win::HandleGuard process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.valid())
        return std::nullopt;
    const std::optional<uint32_t> user = userOfProcess(process.get());
    if (!user)
        return std::nullopt;
    return SocketPeer{static_cast<int64_t>(processId), *user};
}

bool WaitForProcessEnd(int64_t processId, int timeoutMs) noexcept
{
    win::HandleGuard process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId)));
    if (!process.valid())
        return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    return ::WaitForSingleObject(process.get(), timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

int64_t ThisProcessId() noexcept
{
    return static_cast<int64_t>(::GetCurrentProcessId());
}

uint32_t ThisHostId() noexcept
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &size))
        name[0] = L'\0';
    return hashOf(name);
}

}  // namespace platform
