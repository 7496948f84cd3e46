// `filterhost batch`: one filter over many files, several at once (POSIX).
//
// Each file runs in its own `filterhost apply` process: a module keeps its run's state in
// globals, so two runs cannot share a process, and a file that brings a module down costs
// only that file. The batch starts a file when a job slot is free and the memory its
// picture needs fits beside the running ones; each process may use its share of the
// processors. A child's messages go to a file of its own and are shown under the input's
// name when it fails.
#include "filterhost/batch_command.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filterhost/apply_command.h"
#include "filterhost/image_files.h"
#include "filterhost/plugin_lookup.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3;

std::atomic<bool> gBatchInterrupted{false};
void OnBatchInterrupt(int) { gBatchInterrupted = true; }

struct BatchOptions {
  std::string plugin, outDir, format;
  int jobs = 0;  // 0: one per processor
  bool skipExisting = false, recursive = false, progress = true;
  std::vector<std::string> applyArgs;  // passed to every file's run
  std::vector<std::string> inputs;
};

struct BatchFile {
  std::string in, out, name;  // name: as the user knows it, for messages
  uint64_t memory = 0;        // estimated peak of its run
};

struct RunningFile {
  pid_t pid = 0;
  size_t index = 0;
  std::string log;  // the child's standard error
};

int BatchUsage(const std::string& message) {
  std::fprintf(stderr, "filterhost batch: %s\ntry 'filterhost batch --help'\n", message.c_str());
  return kExitUsage;
}

int ParseBatchArguments(const std::vector<std::string>& args, BatchOptions* options,
                        std::string* message) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    const size_t equals = arg.find('=');
    const bool joined = arg.rfind("--", 0) == 0 && equals != std::string::npos;
    if (joined) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    auto takeValue = [&](const char* what) {
      if (joined) return true;
      if (i + 1 >= args.size()) return *message = arg + " needs " + what, false;
      value = args[++i];
      return true;
    };
    if (arg == "--out-dir") {
      if (!takeValue("a folder")) return kExitUsage;
      options->outDir = value;
    } else if (arg == "--jobs") {
      if (!takeValue("a number")) return kExitUsage;
      char* end = nullptr;
      const long jobs = std::strtol(value.c_str(), &end, 10);
      if (*end || jobs < 1 || jobs > 256)
        return *message = "--jobs needs a number from 1 to 256, not '" + value + "'", kExitUsage;
      options->jobs = int(jobs);
    } else if (arg == "--format") {
      if (!takeValue("a format")) return kExitUsage;
      if (ImageFormatFromName(value) == ImageFileFormat::kUnknown)
        return *message = std::string("--format needs ") + kImageFormatNames + ", not '" +
                          value + "'", kExitUsage;
      options->format = value;
    } else if (arg == "--skip-existing") {
      options->skipExisting = true;
    } else if (arg == "--recursive") {
      options->recursive = true;
    } else if (arg == "--no-progress" || arg == "--quiet") {
      options->progress = false;
    } else if (arg == "--in" || arg == "--out" || arg == "--json" || arg == "--mask") {
      return *message = arg + " does not go with batch (inputs are named at the end)", kExitUsage;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // An apply option, with its value when it takes one.
      if (arg == "--plugin") {
        if (!takeValue("a module")) return kExitUsage;
        options->plugin = value;
        continue;
      }
      options->applyArgs.push_back(arg);
      if (ApplyOptionTakesValue(arg)) {
        if (!takeValue("a value")) return kExitUsage;
        options->applyArgs.push_back(value);
      }
    } else {
      options->inputs.push_back(arg);
    }
  }
  if (options->plugin.empty()) return *message = "no --plugin given", kExitUsage;
  if (options->outDir.empty()) return *message = "no --out-dir given", kExitUsage;
  if (options->inputs.empty()) return *message = "no input files or folders given", kExitUsage;
  return kExitOk;
}

// The options every file gets, checked once for each kind of output rather than failing
// every file.
bool CheckOptionsForOutputs(const BatchOptions& options, const std::vector<BatchFile>& files,
                            std::string* message) {
  std::vector<std::string> checked;
  for (const BatchFile& file : files) {
    const std::string extension = fs::path(file.out).extension().string();
    if (std::find(checked.begin(), checked.end(), extension) != checked.end()) continue;
    checked.push_back(extension);
    std::vector<std::string> probe = {"--plugin", options.plugin, "--in", "in.png", "--out",
                                      "out" + extension};
    probe.insert(probe.end(), options.applyArgs.begin(), options.applyArgs.end());
    if (!CheckApplyArguments(probe, message)) return false;
  }
  return true;
}

bool IsImageName(const fs::path& path) {
  return ImageFormatFromPath(path.filename().string()) != ImageFileFormat::kUnknown;
}

// Width x height from the first bytes of a PNG or JPEG; 0 when the file says nothing we
// understand (the caller then judges by the file's size).
uint64_t PixelsFromHeader(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> head(1 << 16);
  file.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  head.resize(size_t(file.gcount()));
  auto be16 = [&](size_t at) { return uint32_t(head[at] << 8 | head[at + 1]); };
  auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
  if (head.size() >= 24 && head[0] == 0x89 && head[1] == 'P')
    return uint64_t(be32(16)) * be32(20);
  if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) return 0;
  // JPEG: walk the marker segments to the frame header (SOF0..SOF15 but DHT, JPG, DAC).
  for (size_t at = 2; at + 9 < head.size();) {
    if (head[at] != 0xFF) return 0;
    const uint8_t marker = head[at + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return uint64_t(be16(at + 5)) * be16(at + 7);
    at += 2 + be16(at + 2);
  }
  return 0;
}

// The peak memory of one file's run, roughly: the decoded file, the host's planes, the
// written copy and the largest product's working images (Grain Wreck, 12 bytes a pixel).
uint64_t EstimatedFileMemory(const std::string& path) {
  uint64_t pixels = PixelsFromHeader(path);
  if (pixels == 0) {
    std::error_code failed;
    const uintmax_t size = fs::file_size(path, failed);
    pixels = failed ? 0 : uint64_t(size) / 2;  // uncompressed formats, or near enough
  }
  return pixels * (4 + 4 + 4 + 12);
}

// Every input file with its output path. A folder gives its image files (and, with
// --recursive, those of its sub-folders, whose layout the output folder repeats).
bool CollectFiles(const BatchOptions& options, std::vector<BatchFile>* files, std::string* message) {
  const fs::path outDir(options.outDir);
  auto add = [&](const fs::path& in, const fs::path& relative) {
    fs::path out = outDir / relative;
    if (!options.format.empty()) out.replace_extension("." + options.format);
    BatchFile file;
    file.in = in.string();
    file.out = out.string();
    file.name = in.string();
    file.memory = EstimatedFileMemory(file.in);
    files->push_back(file);
  };
  for (const std::string& input : options.inputs) {
    std::error_code failed;
    if (fs::is_directory(input, failed)) {
      std::vector<fs::path> found;
      if (options.recursive) {
        for (auto it = fs::recursive_directory_iterator(input, failed);
             !failed && it != fs::recursive_directory_iterator(); it.increment(failed))
          if (it->is_regular_file() && IsImageName(it->path())) found.push_back(it->path());
      } else {
        for (auto it = fs::directory_iterator(input, failed);
             !failed && it != fs::directory_iterator(); it.increment(failed))
          if (it->is_regular_file() && IsImageName(it->path())) found.push_back(it->path());
      }
      if (failed) return *message = input + ": cannot read the folder (" + failed.message() + ")", false;
      std::sort(found.begin(), found.end());
      for (const fs::path& path : found) add(path, fs::relative(path, input));
    } else {
      // A file is taken whatever its name: a damaged one is reported when it is read.
      add(fs::path(input), fs::path(input).filename());
    }
  }
  // Two inputs of one name would overwrite each other's output.
  std::vector<std::string> outputs;
  for (const BatchFile& file : *files) outputs.push_back(file.out);
  std::sort(outputs.begin(), outputs.end());
  const auto twice = std::adjacent_find(outputs.begin(), outputs.end());
  if (twice != outputs.end())
    return *message = "two inputs would both be written to " + *twice +
                      " (rename one, or give their folder with --recursive)", false;
  return true;
}

// Starts `filterhost apply` for one file with its share of the processors.
pid_t StartFile(const BatchOptions& options, const BatchFile& file, int slot, int jobs,
                const std::string& log) {
  std::vector<std::string> args = {"filterhost", "apply", "--plugin", options.plugin,
                                   "--in", file.in, "--out", file.out, "--no-progress",
                                   // the batch has weighed the memory of all its files
                                   "--force"};
  args.insert(args.end(), options.applyArgs.begin(), options.applyArgs.end());
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: its messages into its log, its share of the processors, then apply.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    dup2(fd, 2);
    ::close(fd);
  }
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && jobs > 1) {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    const int share = std::max<int>(1, int(cpus.size()) / jobs);
    cpu_set_t mine;
    CPU_ZERO(&mine);
    for (int k = 0; k < share; ++k) CPU_SET(cpus[size_t(slot * share + k) % cpus.size()], &mine);
    sched_setaffinity(0, sizeof mine, &mine);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "filterhost batch: cannot start filterhost (%s)\n", std::strerror(errno));
  _exit(kExitFailed);
}

std::string ReadLog(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  std::string lines = text.str();
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  return lines;
}

// A child's messages without apply's prefix, the input's name and the hint (the batch
// says them its own way).
std::string ReadableReason(std::string log, const BatchFile& file) {
  const std::string prefix = "filterhost apply: ";
  for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix))
    log.erase(at, prefix.size());
  const size_t hint = log.find("\ntry 'filterhost apply --help'");
  if (hint != std::string::npos) log.erase(hint);
  if (log.rfind(file.in + ": ", 0) == 0) log.erase(0, file.in.size() + 2);
  return log;
}

std::string Duration(double seconds) {
  char text[32];
  if (seconds >= 90)
    std::snprintf(text, sizeof text, "%d min %02d s", int(seconds) / 60, int(seconds) % 60);
  else
    std::snprintf(text, sizeof text, "%d s", int(seconds + 0.5));
  return text;
}

}  // namespace

const char* const kBatchUsage =
    "usage: filterhost batch --plugin MODULE --out-dir DIR [--jobs N] [--format FMT]\n"
    "                        [--skip-existing] [--recursive] [--no-progress]\n"
    "                        [apply options] INPUT...\n"
    "\n"
    "Runs a filter module over many images, as `filterhost apply` does over one. An\n"
    "INPUT is an image file or a folder (its image files by extension; with --recursive\n"
    "also those of its sub-folders, whose layout DIR then repeats). Each output goes to\n"
    "DIR under its input's name, with the extension of --format, else the input's.\n"
    "\n"
    "  --out-dir DIR    where the outputs go (made when missing)\n"
    "  --jobs N         files filtered at once (default: one per processor); each file's\n"
    "                   render uses its share of the processors, and a file starts only\n"
    "                   when the memory it needs fits beside the running ones\n"
    "  --format FMT     png, jpg, tif, pam, pgm, ppm or pfm for every output\n"
    "  --skip-existing  leave inputs whose output exists already\n"
    "  --recursive      take sub-folders of folder inputs too\n"
    "  --no-progress    no progress line (also --quiet; off when stderr is no terminal)\n"
    "  apply options    --param, --glue, --preset, --last, --gray, --depth, --quality,\n"
    "                   --compress, --strip, ... (see `filterhost apply --help`)\n"
    "\n"
    "A damaged or unreadable file is reported by name and skipped; the others go on.\n"
    "Ctrl-C stops every running file at once; no output is left half written.\n"
    "\n"
    "Exit status: 0 all done, 1 some file failed, 2 usage error, 3 cancelled (Ctrl-C).\n";

int RunBatchCommand(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") return std::fputs(kBatchUsage, stdout), kExitOk;
  BatchOptions options;
  std::string message;
  if (ParseBatchArguments(args, &options, &message) != kExitOk) return BatchUsage(message);
  if (!ResolvePluginPath(options.plugin, &options.plugin, &message)) {
    std::fprintf(stderr, "filterhost batch: %s\n", message.c_str());
    return kExitFailed;
  }
  std::vector<BatchFile> files;
  if (!CollectFiles(options, &files, &message)) {
    std::fprintf(stderr, "filterhost batch: %s\n", message.c_str());
    return kExitFailed;
  }
  if (!CheckOptionsForOutputs(options, files, &message)) return BatchUsage(message);
  std::error_code failed;
  fs::create_directories(options.outDir, failed);
  for (const BatchFile& file : files) fs::create_directories(fs::path(file.out).parent_path(), failed);
  if (!fs::is_directory(options.outDir)) {
    std::fprintf(stderr, "filterhost batch: cannot make the folder %s\n", options.outDir.c_str());
    return kExitFailed;
  }

  const int jobs = options.jobs ? options.jobs : PlatformProcessorCount();
  const char* assumed = std::getenv("FILTERHOST_AVAILABLE_MEMORY");
  const uint64_t available =
      assumed && *assumed ? std::strtoull(assumed, nullptr, 10) : PlatformAvailableMemory();
  const bool drawProgress = options.progress && isatty(2);
  char folder[kPathMax];
  PlatformTempFolder(folder, sizeof folder);
  const std::string logBase =
      std::string(folder) + "filterhost-batch-" + std::to_string(getpid()) + "-";

  struct sigaction interrupt {};
  interrupt.sa_handler = OnBatchInterrupt;
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);

  size_t next = 0, done = 0, failedCount = 0, skipped = 0;
  uint64_t memoryInUse = 0;
  std::vector<RunningFile> running;
  std::vector<bool> slotBusy(size_t(jobs), false);
  std::vector<int> slotOf;
  const auto started = std::chrono::steady_clock::now();
  auto progressLine = [&] {
    if (!drawProgress) return;
    const size_t finished = done + failedCount + skipped;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string left = "time left unknown";
    if (done + failedCount > 0)
      left = "about " + Duration(elapsed / double(done + failedCount) *
                                 double(files.size() - finished)) + " left";
    std::fprintf(stderr, "\r\033[K%zu/%zu: %zu done, %zu failed%s, %s", finished, files.size(),
                 done, failedCount, skipped ? (", " + std::to_string(skipped) + " skipped").c_str() : "",
                 left.c_str());
    std::fflush(stderr);
  };
  auto report = [&](const std::string& line) {
    if (drawProgress) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s\n", line.c_str());
    progressLine();
  };

  progressLine();
  bool stopping = false, forwarded = false, usageError = false;
  while (!stopping && (next < files.size() || !running.empty())) {
    // Start what fits: a free slot, and memory beside the running files (one file always runs).
    while (!gBatchInterrupted && !usageError && next < files.size() && int(running.size()) < jobs) {
      const BatchFile& file = files[next];
      if (options.skipExisting && fs::exists(file.out)) {
        ++skipped, ++next;
        progressLine();
        continue;
      }
      if (available > 0 && file.memory > available) {
        ++failedCount, ++next;
        report("filterhost batch: failed: " + file.name + ": needs about " +
               std::to_string(file.memory / 1000000) + " MB of memory, more than is available");
        continue;
      }
      if (!running.empty() && available > 0 && memoryInUse + file.memory > available) break;
      const int slot = int(std::find(slotBusy.begin(), slotBusy.end(), false) - slotBusy.begin());
      RunningFile run;
      run.index = next;
      run.log = logBase + std::to_string(next) + ".log";
      run.pid = StartFile(options, file, slot, jobs, run.log);
      if (run.pid < 0) {
        report("filterhost batch: cannot start a process: " + std::string(std::strerror(errno)));
        stopping = true;
        break;
      }
      slotBusy[size_t(slot)] = true;
      slotOf.resize(files.size(), -1);
      slotOf[next] = slot;
      memoryInUse += file.memory;
      running.push_back(run);
      ++next;
    }
    if (running.empty()) break;
    // Ctrl-C: every running file is told to stop (a terminal's Ctrl-C reached them too).
    if (gBatchInterrupted && !forwarded) {
      for (const RunningFile& run : running) kill(run.pid, SIGINT);
      forwarded = true;
    }
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno != EINTR) break;
      continue;
    }
    const auto it = std::find_if(running.begin(), running.end(),
                                 [&](const RunningFile& r) { return r.pid == ended; });
    if (it == running.end()) continue;
    const BatchFile& file = files[it->index];
    const std::string log = ReadLog(it->log);
    std::remove(it->log.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == kExitOk) {
      ++done;
      if (!log.empty()) report(log);  // notes, such as metadata that could not be read
    } else if (code == kExitCancelled || gBatchInterrupted) {
      // Cancelled with the batch: neither done nor failed.
    } else if (code == kExitUsage) {
      // A --param the module does not know is wrong for every file: stop here, once.
      if (!usageError) report("filterhost batch: " + ReadableReason(log, file));
      usageError = true;
    } else {
      ++failedCount;
      const std::string reason =
          log.empty() ? "it stopped (status " + std::to_string(code) + ")" : ReadableReason(log, file);
      report("filterhost batch: failed: " + file.name + ": " + reason);
    }
    memoryInUse -= file.memory;
    slotBusy[size_t(slotOf[it->index])] = false;
    running.erase(it);
    progressLine();
  }
  if (drawProgress) std::fputs("\n", stderr);
  if (usageError) {
    std::fputs("try 'filterhost batch --help'\n", stderr);
    return kExitUsage;
  }
  if (gBatchInterrupted) {
    std::fprintf(stderr, "filterhost batch: cancelled; %zu done, %zu failed, %zu not started\n",
                 done, failedCount, files.size() - next);
    return kExitCancelled;
  }
  std::fprintf(stderr, "filterhost batch: %zu done, %zu failed%s\n", done, failedCount,
               skipped ? (", " + std::to_string(skipped) + " skipped (output exists)").c_str() : "");
  return failedCount ? kExitFailed : kExitOk;
}
