// The thin layer between the portable code and the operating system: events,
// threads, clocks, debugger output, system memory blocks, files, folders and the
// temporary folder. One POSIX and one Win32 implementation; nothing else in the
// portable code includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- events and threads -----------------------------------------------------------
struct PlatformEvent;   // auto-reset event
struct PlatformThread;  // a joinable thread

PlatformEvent* PlatformEventCreate();  // null on failure
void PlatformEventSignal(PlatformEvent* event);
// Waits until the event is signalled (and resets it) or the timeout passes.
// Returns true when signalled. A negative timeout waits for ever.
bool PlatformEventWait(PlatformEvent* event, int32_t timeoutMs);
void PlatformEventDestroy(PlatformEvent* event);

typedef void (*PlatformThreadProc)(void* context);
// Starts a thread with the given stack size (0 = system default); null on failure.
PlatformThread* PlatformThreadStart(PlatformThreadProc proc, void* context, size_t stackBytes);
// Waits for the thread to end and releases it.
void PlatformThreadJoin(PlatformThread* thread);

int PlatformProcessorCount();  // at least 1
// Memory the system could give this process now without swapping, in bytes; 0 when
// unknown.
uint64_t PlatformAvailableMemory();

// ---- clocks and diagnostics ---------------------------------------------------------
uint32_t PlatformTickMs();        // monotonic milliseconds, wraps
int32_t PlatformCalendarSeconds();  // seconds since 1970
void PlatformDebugOutput(const char* text);  // debugger output; silent without debugger

// ---- system memory blocks: the fallback when the host offers no buffers ------------
// Zero-filled, movable-and-locked block (GlobalAlloc on Windows).
void* PlatformBlockAlloc(size_t bytes);
void PlatformBlockFree(void* block);

// ---- files and folders --------------------------------------------------------------
// Paths are zero-terminated 8-bit strings; the framework keeps them in 260-byte buffers.
constexpr int kPathMax = 260;

struct PlatformFile;
// kFileCreateNew creates a file for writing and fails when the name is already taken.
enum PlatformFileMode { kFileRead, kFileWriteTruncate, kFileReadWrite, kFileCreateNew };
PlatformFile* PlatformFileOpen(const char* path, PlatformFileMode mode);  // null on failure
// Return the number of bytes transferred, -1 on failure.
int64_t PlatformFileRead(PlatformFile* file, void* buffer, size_t bytes);
int64_t PlatformFileWrite(PlatformFile* file, const void* buffer, size_t bytes);
bool PlatformFileSeek(PlatformFile* file, int64_t offset);
int64_t PlatformFileSize(PlatformFile* file);
bool PlatformFileSetEnd(PlatformFile* file);  // truncate at the current position
// Pushes written data through to the disk; false when the system reports a failure.
bool PlatformFileFlush(PlatformFile* file);
// Returns false when the system reports a failure at close (a late write error); the
// file is released either way.
bool PlatformFileClose(PlatformFile* file);

bool PlatformFileExists(const char* path);
// When the file was last written, in seconds since 1970; -1 when it cannot be told.
int64_t PlatformFileModifiedSeconds(const char* path);
// An existing plain file: not a folder, a pipe or a device (which could block a reader
// for ever or never end).
bool PlatformIsRegularFile(const char* path);
bool PlatformFileIsReadOnly(const char* path);
// Sets or clears read-only (POSIX: takes away every write bit, or gives the owner's back).
bool PlatformSetReadOnly(const char* path, bool readOnly);
bool PlatformFileDelete(const char* path);
bool PlatformFileMove(const char* from, const char* to);  // replaces an existing target
// The file a path stands for: a symbolic link is followed (link by link, a relative link
// from its own folder) to the path it finally names, which need not exist yet. Other
// paths, and every path on Windows, come back as they are. False when the result does
// not fit or the links go round in a circle.
bool PlatformResolveLinks(const char* path, char* out, size_t capacity);
// Gives an open file the permission bits of an existing file (and, where the system
// allows it, its owner), so a file replaced by a new one keeps them. True when there is
// nothing to copy.
bool PlatformCopyFileMode(const char* from, PlatformFile* to);
bool PlatformFolderCreate(const char* path);
// An exclusive lock between processes on a lock file (created when missing), held until
// the returned file is closed. Waits up to timeoutMs for another holder; null when the
// lock could not be had.
PlatformFile* PlatformLockFile(const char* path, int32_t timeoutMs);
// A number that tells this process from others running now (the process id).
uint32_t PlatformProcessId();

// Calls visit once per entry of a folder (not "." and ".."); stops when visit returns
// false. Returns false when the folder cannot be read.
typedef bool (*PlatformFolderVisitor)(const char* name, bool isFolder, void* context);
bool PlatformFolderList(const char* folder, PlatformFolderVisitor visit, void* context);

// The system temporary folder, ending in a separator; "C:\Windows\Temp\" on Windows
// when the system reports none, "/tmp/" on POSIX. Returns the length written.
size_t PlatformTempFolder(char* out, size_t capacity);
// The user's private folder for what the modules keep between runs (cached settings,
// undo files, memory dots and their map), ending in a separator. POSIX:
// $TALLOW_STATE_DIR when set (tests), else $XDG_STATE_HOME/tallowmere, else
// ~/.local/state/tallowmere; missing folders are made with mode 0700, and a folder
// that is not this user's is refused (one that others may enter is made private).
// Windows: the temporary folder, which is already the user's own. Returns the length
// written; 0 when there is no usable folder, and `problem` (when given) says why.
size_t PlatformStateFolder(char* out, size_t capacity, char* problem, size_t problemCapacity);
// A plain file (not a link, FIFO, device or folder) owned by this user; POSIX only,
// true on Windows for any existing plain file.
bool PlatformIsPrivateFile(const char* path);
char PlatformPathSeparator();
