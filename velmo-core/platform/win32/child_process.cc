/*
 * Turns a ChildSpec into a running process and waits for its exit code. Each stream first becomes
 * an inheritable handle of its own, and those three form the handle list that limits what the
 * child inherits. The arguments and any added variables are then flattened into the single command
 * line and the environment block that CreateProcessW takes. With a job, the child starts
 * suspended, is assigned, and only then resumes. Failures come back as a RunError, with a missing
 * program kept apart from other errors.
 */
#include "platform/win32/child_process.h"

#include <algorithm>
#include <memory>

#include "platform/win32/wide_text.h"

namespace velmo::win32 {
namespace {

Handle open_null_device(bool for_reading) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// An inheritable copy that lives only until the child has started: the caller's own handles
// stay uninheritable, so no other start can take them along.
Handle inheritable_copy(HANDLE source) {
  HANDLE copy = nullptr;
  // INVALID_HANDLE_VALUE has the same value as the pseudo handle of the current process, so
  // duplicating it would succeed and hand the child a handle to this process.
  if (source == nullptr || source == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

constexpr DWORD kStandardHandleIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// The child's end of one stream. A stream this process does not have (no console, a closed
// handle) becomes the null device.
Handle child_end(const ChildStream& stream, int index) {
  Handle handle;
  if (stream.kind == ChildStream::Kind::Given) handle = inheritable_copy(stream.handle);
  if (stream.kind == ChildStream::Kind::Inherited) handle = inheritable_copy(GetStdHandle(kStandardHandleIds[index]));
  // Also reached when copying failed. Index 0 is standard input, the one stream opened for
  // reading.
  if (!handle) handle = open_null_device(index == 0);
  return handle;
}

// Owns the start-up attribute that names the inheritable handles. The system's list keeps a
// pointer to the handle array instead of copying it, so this object must outlive the
// CreateProcessW call.
class AttributeList {
 public:
  explicit AttributeList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~AttributeList() {
    if (initialised_) DeleteProcThreadAttributeList(list());
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  bool initialise() {
    SIZE_T size = 0;
    // This call is expected to fail: with no buffer it only reports the size needed.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return false;
    // Set before the update, so that the destructor also releases the list when the update fails.
    initialised_ = true;
    return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
};

bool is_not_found(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
         code == ERROR_BAD_PATHNAME || code == ERROR_DIRECTORY;
}

std::wstring_view name_of(std::wstring_view entry) {
  // "=C:=C:\\folder" entries start with "=": their name goes up to the second one.
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  // An ordinal comparison that ignores case, so "Path" matches "PATH" whatever the user's locale.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace

// Backslashes are special only in front of a double quote. Inside quotes, a\b stays a\b, but x\"y
// has one backslash before its quote and gets 1 * 2 + 1 = 3 of them. An empty argument becomes "",
// as it would otherwise vanish from the line.
std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  // The end is tested inside the loop, after the backslashes are counted, so that trailing ones
  // are still written.
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      // Before the closing quote every backslash is doubled, so none escapes it.
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(argument[i]);
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(std::string_view executable, const std::vector<std::string>& arguments) {
  const std::wstring program = wide(executable);
  std::wstring line = program.empty() || program.find_first_of(L" \t") != std::wstring::npos
                          ? L"\"" + program + L"\""
                          : program;
  for (const std::string& argument : arguments) {
    line.push_back(L' ');
    line += quote_argument(wide(argument));
  }
  return line;
}

std::wstring environment_block(const Environment& added) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    // The block is a run of zero-terminated strings closed by an empty one, hence the step of
    // length plus one.
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : added) {
    const std::wstring wide_name = wide(name);
    const std::wstring entry = wide_name + L"=" + wide(value);
    bool replaced = false;
    // Entries added earlier in the outer loop are compared too, so of two added names that differ
    // only in case the later one wins.
    for (std::wstring& existing : entries) {
      if (same_name(name_of(existing), wide_name)) {
        existing = entry;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(entry);
  }
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  // Each entry brings its own zero, as in A=1\0B=2\0\0. With no entries, this line supplies the
  // first of the two closing zeros.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

RunResult<Child> spawn_child(const ChildSpec& spec) {
  const ChildStream* streams[3] = {&spec.standard_input, &spec.standard_output, &spec.standard_error};
  Handle ends[3];
  std::vector<HANDLE> inherited;
  for (int index = 0; index < 3; ++index) {
    ends[index] = child_end(*streams[index], index);
    if (!ends[index]) return RunError::failed(last_error_text());
    // The list borrows the raw handles; ends keeps owning them and must stay alive until the
    // process has been created.
    inherited.push_back(ends[index].get());
  }
  AttributeList attributes(inherited);
  if (!attributes.initialise()) return RunError::failed(last_error_text());

  STARTUPINFOEXW startup{};
  // The size of the extended structure, which together with EXTENDED_STARTUPINFO_PRESENT makes the
  // system read the attribute list.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = ends[0].get();
  startup.StartupInfo.hStdOutput = ends[1].get();
  startup.StartupInfo.hStdError = ends[2].get();
  startup.lpAttributeList = attributes.list();

  std::wstring line = command_line(spec.executable, spec.arguments);
  std::wstring environment;
  if (spec.added_environment != nullptr) environment = environment_block(*spec.added_environment);
  DWORD flags = spec.creation_flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  // A child already running could start processes of its own before it joined the job, and those
  // would stay outside it.
  if (spec.job != nullptr) flags |= CREATE_SUSPENDED;

  const std::wstring application = spec.exact_path ? wide(spec.executable) : std::wstring();
  PROCESS_INFORMATION started{};
  // The line must be a writable buffer, as CreateProcessW may change it. A null application makes
  // the system search for the line's first word, and a null environment passes on this process's
  // own. Inheritance must be TRUE for the handle list to work.
  if (!CreateProcessW(spec.exact_path ? application.c_str() : nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                      spec.added_environment != nullptr ? environment.data() : nullptr, nullptr,
                      &startup.StartupInfo, &started)) {
    // Read at once, before another system call can overwrite it.
    const DWORD code = GetLastError();
    if (is_not_found(code)) return RunError::program_not_found();
    return RunError::failed(error_text(code));
  }
  Handle thread(started.hThread);
  Child child;
  child.process = Handle(started.hProcess);
  child.id = started.dwProcessId;
  if (spec.job != nullptr) {
    // A refused assignment does not fail the start: the child is resumed either way and the caller
    // learns of it from in_job.
    child.in_job = AssignProcessToJobObject(spec.job, started.hProcess) != 0;
    ResumeThread(thread.get());
  }
  return child;
}

RunResult<std::optional<std::int32_t>> wait_for_child(HANDLE process) {
  // There is no time limit here, so the calling thread blocks until the process ends.
  if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) return RunError::failed(last_error_text());
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return RunError::failed(last_error_text());
  // Windows exit codes are unsigned; those above the signed range come out negative, so 0xC0000005
  // gives -1073741819.
  return std::optional<std::int32_t>(static_cast<std::int32_t>(code));
}

}  // namespace velmo::win32
