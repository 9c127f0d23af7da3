// Shared by the platform stand-ins and the service peer: where kernel objects, shared textures and
// pipes live, and how object names become file names there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Win32StandIn
{
// The private runtime directory: $QUORVEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/quorvel, else
// /tmp/quorvel-<uid>. Created 0700 when missing. Refused (false, with a reason) when it is not a
// directory, belongs to another user or is open to group or others.
bool GetRuntimeDirectory(std::string& OutDir, std::string* OutError = nullptr);

// 0 when Win32 accepts the kernel object name, else its error code: ERROR_INVALID_NAME for
// nothing after the "Global\" or "Local\" prefix, ERROR_PATH_NOT_FOUND for a backslash after it
// (Win32 reads one as a path through object directories that do not exist).
uint32_t CheckObjectName(const std::u16string& Name);

// File name (no directory) of a named kernel object. "Global\" names and the rest are distinct;
// "Local\" is the same as no prefix. Bytes outside [A-Za-z0-9._-] are written as %XX; a name
// too long for a file name is cut and followed by "~" and its SHA-256.
std::string ObjectFileName(const std::u16string& Name);

// The longest path a Unix socket may have, in bytes (its address holds 108 with the terminator).
constexpr size_t MaxSocketPathBytes = 107;

// Empty when the socket path of the pipe Shown fits a Unix socket; otherwise what to tell the user.
std::string SocketPathTooLong(const std::string& Shown, const std::string& Path);

// File name of the Unix socket behind a pipe path "\\.\pipe\NAME"; empty if the path is not one.
std::string PipeFileName(const std::u16string& PipePath);

std::string ToUtf8(const std::u16string& Text);

// A handle for a pipe's socket, which the caller keeps owning: CancelIoEx on it ends the socket's
// reads and writes. Closed with CloseHandle, which leaves the socket open.
void* MakePipeSocketHandle(int Fd);
std::u16string FromUtf8(const std::string& Text);
} // namespace Win32StandIn
