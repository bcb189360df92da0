// Benchmarks of the registry against the bare work beneath each operation, at
// 10 to 1,000,000 records, with the usage record file at its real path and the
// real identity switch, as root in the sandbox that the test sandbox's launcher
// makes (scripts/bench.sh starts it there). It uses the library's installed
// interface only; the bare work is written here with the system's calls:
//
//   Load/registry          constructing a Collector, which loads the file
//   Load/jsoncpp           reading the same file and parsing it with jsoncpp,
//                          nothing else, then freeing the parsed value
//   Load/jsoncpp_kept      the same, the parsed value freed outside the timing
//   Load/registry_destroyed  a Collector constructed and destroyed: what a
//                          caller pays for a load in all
//   Save/registry          Collector::Save
//   Save/jsoncpp           Dump(), then a compact jsoncpp write of that array
//                          to a new file, fsync, rename and folder fsync
//   RecordQuery/registry   counting one search for the last user
//   RecordQuery/bare_scan  the same search and increment over a plain vector of
//                          shared records of the same shape
//   Memory/registry        resident bytes per record after a load (counters)
//   Memory/bare_records    the same for the plain vector of shared records
//   LoadInstructions/registry, LoadInstructions/jsoncpp,
//   SaveInstructions/registry, SaveInstructions/jsoncpp
//                          the instructions one Load or Save and its bare work
//                          execute at 100,000 records, counted by callgrind:
//                          figures the machine's load does not move
//   MemoryShape/<shape>    a Load of a file of that shape within the size
//                          cap: whether it loads, and its peak resident growth
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/collector/collector.h"
#include "orvane/common/error.h"
#include "orvane/common/file.h"
#include "orvane/common/json.h"

namespace orvane {
namespace collector {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSizes[] = {10, 1000, 100000, 1000000};

const std::string kPath = kCollectorRecordPath;
const std::string kLimitTempPath = kPath + ".limit";
constexpr std::uint32_t kFirstUid = 100000;

std::uint32_t UidOf(std::int64_t index) { return kFirstUid + static_cast<std::uint32_t>(index); }
std::int32_t CountOf(std::int64_t index) { return static_cast<std::int32_t>(index % 1000); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The usage record file with `records` records, as the library writes it:
// compact, members in name order, one final line break.
const std::string& RecordFileText(std::int64_t records) {
  static std::map<std::int64_t, std::string> texts;
  std::string& text = texts[records];
  if (!text.empty()) return text;
  text = "[";
  for (std::int64_t i = 0; i < records; ++i) {
    if (i > 0) text += ',';
    text += "{\"search_count\":";
    text += std::to_string(CountOf(i));
    text += ",\"uid\":";
    text += std::to_string(UidOf(i));
    text += '}';
  }
  text += "]\n";
  return text;
}

// "what: strerror(errno)".
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes all of `text` to `fd`, across short writes and interruptions: the
// bare write the save is measured against. "" or the failure.
std::string WriteAll(int fd, const std::string& text, const std::string& path) {
  for (size_t written = 0; written < text.size();) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno != EINTR) return ErrnoText("write " + path);
    if (n > 0) written += static_cast<size_t>(n);
  }
  return "";
}

// Creates or truncates `path` and writes `text`, in place; "" or the failure.
std::string WriteFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoText("open " + path);
  std::string error = WriteAll(fd, text, path);
  if (close(fd) != 0 && error.empty()) error = ErrnoText("close " + path);
  return error;
}

// The whole file `path` into `text`, 64 KiB a read: the bare read the load is
// measured against.
bool ReadFile(const std::string& path, std::string& text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[64 * 1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) != 0) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  const int error = errno;
  close(fd);
  errno = error;
  return n == 0;
}

bool WriteRecordFile(benchmark::State& state, std::int64_t records) {
  const std::string error = WriteFile(kPath, RecordFileText(records));
  if (!error.empty()) state.SkipWithError(error.c_str());
  return error.empty();
}

// One loaded registry per size, shared by the benchmarks that do not load.
Collector* LoadedCollector(benchmark::State& state, std::int64_t records) {
  static std::map<std::int64_t, std::unique_ptr<Collector>> collectors;
  std::unique_ptr<Collector>& collector = collectors[records];
  if (collector != nullptr) return collector.get();
  if (!WriteRecordFile(state, records)) return nullptr;
  try {
    collector = std::make_unique<Collector>();
  } catch (const Error& e) {
    state.SkipWithError(e.message());
    return nullptr;
  }
  if (collector->Dump().size() != static_cast<Json::ArrayIndex>(records)) {
    state.SkipWithError("the registry did not load every record");
    collector.reset();
  }
  return collector.get();
}

// A record of the same shape as User, for the bare scan.
struct Rec {
  std::uint32_t uid;
  std::int32_t count;
};

std::vector<std::shared_ptr<Rec>> BareRecords(std::int64_t records) {
  std::vector<std::shared_ptr<Rec>> recs;
  recs.reserve(static_cast<size_t>(records));
  for (std::int64_t i = 0; i < records; ++i) {
    recs.push_back(std::make_shared<Rec>(Rec{UidOf(i), CountOf(i)}));
  }
  return recs;
}

const std::vector<std::shared_ptr<Rec>>& CachedBareRecords(std::int64_t records) {
  static std::map<std::int64_t, std::vector<std::shared_ptr<Rec>>> cache;
  std::vector<std::shared_ptr<Rec>>& recs = cache[records];
  if (recs.empty()) recs = BareRecords(records);
  return recs;
}

// ---- Load ----

// Reads the record file and parses it with jsoncpp, nothing else.
bool ParseRecordFile(const Json::CharReaderBuilder& builder, Json::Value& value) {
  std::string text;
  if (!ReadFile(kPath, text)) return false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

// Load/registry times the construction of a Collector, which reads, parses,
// converts and frees the parsed file; the registry is destroyed outside the
// timed part, as destroying it is no part of loading.
void LoadRegistry(benchmark::State& state) {
  if (!WriteRecordFile(state, state.range(0))) return;
  for (auto _ : state) {
    std::optional<Collector> collector;
    const Clock::time_point start = Clock::now();
    try {
      collector.emplace();
    } catch (const Error& e) {
      state.SkipWithError(e.message());
      break;
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
    benchmark::DoNotOptimize(&*collector);
  }
}

// Load/registry_destroyed: the construction and the destruction of a
// Collector, both timed: a caller pays for both, and the destruction frees one
// record per element (glibc tidies the parse tree's chunks freed meanwhile).
void LoadRegistryDestroyed(benchmark::State& state) {
  if (!WriteRecordFile(state, state.range(0))) return;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    try {
      Collector collector;
      benchmark::DoNotOptimize(&collector);
    } catch (const Error& e) {
      state.SkipWithError(e.message());
      break;
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
  }
}

// Load/jsoncpp: reading and parsing the file, and freeing the parsed value as
// any loader must.
void LoadJsoncpp(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  if (!WriteRecordFile(state, records)) return;
  const Json::CharReaderBuilder builder;
  for (auto _ : state) {
    std::optional<Json::Value> value(std::in_place);
    const Clock::time_point start = Clock::now();
    const bool ok =
        ParseRecordFile(builder, *value) && value->size() == static_cast<Json::ArrayIndex>(records);
    value.reset();
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!ok) {
      state.SkipWithError("cannot read or parse the record file");
      break;
    }
  }
}

// Load/jsoncpp_kept: reading and parsing only; the parsed value is freed
// outside the timed part.
void LoadJsoncppKept(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  if (!WriteRecordFile(state, records)) return;
  const Json::CharReaderBuilder builder;
  for (auto _ : state) {
    Json::Value value;
    const Clock::time_point start = Clock::now();
    const bool ok = ParseRecordFile(builder, value);
    state.SetIterationTime(Seconds(Clock::now() - start));
    if (!ok || value.size() != static_cast<Json::ArrayIndex>(records)) {
      state.SkipWithError("cannot read or parse the record file");
      break;
    }
  }
}

// ---- Save ----

void SaveRegistry(benchmark::State& state) {
  Collector* collector = LoadedCollector(state, state.range(0));
  if (collector == nullptr) return;
  for (auto _ : state) {
    try {
      collector->Save();
    } catch (const Error& e) {
      state.SkipWithError(e.message());
      break;
    }
  }
}

// Dump(), written compactly to a new file beside the record file, synced and
// renamed over it, and the folder synced: the durability Save gives.
std::string SaveBare(const Collector& collector, const Json::StreamWriterBuilder& builder,
                     int folder_fd) {
  const Json::Value data = collector.Dump();
  const std::string text = Json::writeString(builder, data);
  const int fd = open(kLimitTempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoText("open " + kLimitTempPath);
  std::string error = WriteAll(fd, text, kLimitTempPath);
  if (error.empty() && fsync(fd) != 0) error = ErrnoText("fsync " + kLimitTempPath);
  if (close(fd) != 0 && error.empty()) error = ErrnoText("close " + kLimitTempPath);
  if (error.empty() && rename(kLimitTempPath.c_str(), kPath.c_str()) != 0) {
    error = ErrnoText("rename " + kLimitTempPath);
  }
  if (error.empty() && fsync(folder_fd) != 0) error = ErrnoText("fsync folder");
  return error;
}

void SaveJsoncpp(benchmark::State& state) {
  Collector* collector = LoadedCollector(state, state.range(0));
  if (collector == nullptr) return;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const int folder_fd = open(Dirname(kPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    state.SkipWithError(ErrnoText("open folder").c_str());
    return;
  }
  // Both sides write the same text, but for the library's final line break.
  std::string bare;
  std::string saved;
  std::string error = SaveBare(*collector, builder, folder_fd);
  if (error.empty() && !ReadFile(kPath, bare)) error = ErrnoText("read " + kPath);
  try {
    collector->Save();
  } catch (const Error& e) {
    error = e.message();
  }
  if (error.empty() && !ReadFile(kPath, saved)) error = ErrnoText("read " + kPath);
  if (error.empty() && saved != bare + "\n") error = "Save and the bare write differ";
  if (!error.empty()) state.SkipWithError(error.c_str());
  for (auto _ : state) {
    if (!error.empty()) break;
    error = SaveBare(*collector, builder, folder_fd);
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  close(folder_fd);
}

// ---- RecordQuery ----

void RecordQueryRegistry(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  Collector* collector = LoadedCollector(state, records);
  if (collector == nullptr) return;
  const unsigned int last_uid = UidOf(records - 1);
  Json::Value query(Json::objectValue);
  query["keyword"] = "quarterly report";
  for (auto _ : state) collector->RecordQuery(last_uid, query);
}

void RecordQueryBareScan(benchmark::State& state) {
  const std::int64_t records = state.range(0);
  const std::vector<std::shared_ptr<Rec>>& recs = CachedBareRecords(records);
  const std::uint32_t last_uid = UidOf(records - 1);
  for (auto _ : state) {
    std::uint32_t uid = last_uid;
    benchmark::DoNotOptimize(uid);
    for (const std::shared_ptr<Rec>& rec : recs) {
      if (rec->uid == uid) {
        ++rec->count;
        break;
      }
    }
    benchmark::ClobberMemory();
  }
}

// ---- Memory ----

// Resident bytes of the process, from /proc/self/statm.
double ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return -1;
  unsigned long size = 0;      // NOLINT(google-runtime-int): the format's type
  unsigned long resident = 0;  // NOLINT(google-runtime-int)
  const bool ok = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
  std::fclose(statm);
  return ok ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) : -1;
}

// Bytes the allocator has handed out and not got back, chunk overhead included.
double HeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// What building the records added, per record (see MeasureMemory).
struct MemoryFigures {
  double bytes = 0;
  double retained = 0;
  double heap = 0;
  std::string error;
};

// Builds with `build` between readings of the process's memory.
template <typename T, typename Build>
MemoryFigures MeasureBuild(Build build, double records) {
  MemoryFigures figures;
  malloc_trim(0);
  const double rss_before = ResidentBytes();
  const double heap_before = HeapBytesInUse();
  std::optional<T> built;
  figures.error = build(built);
  const double rss_built = ResidentBytes();
  malloc_trim(0);
  const double rss_trimmed = ResidentBytes();
  const double heap_built = HeapBytesInUse();
  if (figures.error.empty() && (rss_before < 0 || rss_built < 0 || rss_trimmed < 0)) {
    figures.error = "cannot read /proc/self/statm";
  }
  figures.bytes = (rss_trimmed - rss_before) / records;
  figures.retained = (rss_built - rss_before) / records;
  figures.heap = (heap_built - heap_before) / records;
  return figures;
}

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"), or -1.
double StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::stod(line.substr(prefix.size())) * 1024;
    }
  }
  return -1;
}

// Loads the record file as it stands and prints the result's code (0 when it
// loaded) and the peak growth of the resident size over the load, in bytes.
int RunPeakChild() {
  malloc_trim(0);
  const double before = StatusBytes("VmRSS");
  // Resets the peak to the present resident size (Linux 4.0 and later).
  std::FILE* clear = std::fopen("/proc/self/clear_refs", "we");
  const bool reset = clear != nullptr && std::fputs("5", clear) >= 0;
  if (clear == nullptr || std::fclose(clear) != 0 || !reset) {
    std::printf("error cannot reset the peak: %s\n", std::strerror(errno));
    return 1;
  }
  int code = 0;
  try {
    Collector collector;
    benchmark::DoNotOptimize(&collector);
  } catch (const Error& e) {
    code = e.code();
  }
  const double peak = StatusBytes("VmHWM");
  if (before < 0 || peak < 0) {
    std::printf("error cannot read /proc/self/status\n");
    return 1;
  }
  std::printf("%d %.17g\n", code, peak - before);
  return 0;
}

// The memory figures are measured in a fresh process, this binary run again
// with this flag, the kind of build and the number of records. It stays in the
// sandbox it was started in.
constexpr char kMemoryChildFlag[] = "--memory_child";

std::string& SelfPath() {
  static std::string path;
  return path;
}

int RunMemoryChild(const std::string& kind, const std::string& records_text) {
  if (kind == "peak") return RunPeakChild();
  const std::int64_t records = std::stoll(records_text);
  MemoryFigures figures;
  if (kind == "registry") {
    figures = MeasureBuild<Collector>(
        [](std::optional<Collector>& collector) -> std::string {
          try {
            collector.emplace();
          } catch (const Error& e) {
            return e.message();
          }
          return "";
        },
        static_cast<double>(records));
  } else {
    figures = MeasureBuild<std::vector<std::shared_ptr<Rec>>>(
        [records](std::optional<std::vector<std::shared_ptr<Rec>>>& recs) -> std::string {
          recs.emplace(BareRecords(records));
          return "";
        },
        static_cast<double>(records));
  }
  if (!figures.error.empty()) {
    std::printf("error %s\n", figures.error.c_str());
    return 1;
  }
  std::printf("%.17g %.17g %.17g\n", figures.bytes, figures.retained, figures.heap);
  return 0;
}

// ---- Instructions ----

// The instruction counts come from this binary run again under callgrind
// with this flag, the operation and the number of records; collection is on
// only around the measured call.
constexpr char kInstructionsChildFlag[] = "--instructions_child";
constexpr std::int64_t kInstructionRecords = 100000;
const std::string kCallgrindOut = "/var/packages/callgrind.out";

int RunInstructionsChild(const std::string& kind, const std::string& records_text) {
  const std::int64_t records = std::stoll(records_text);
  const std::string written = WriteFile(kPath, RecordFileText(records));
  if (!written.empty()) {
    std::fprintf(stderr, "%s\n", written.c_str());
    return 1;
  }
  std::optional<Collector> collector;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const Json::CharReaderBuilder reader;
  const int folder_fd = open(Dirname(kPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    std::perror("open folder");
    return 1;
  }
  std::function<bool()> operation;
  if (kind == "load_registry") {
    operation = [&] {
      try {
        Collector loaded;
        benchmark::DoNotOptimize(&loaded);
        return true;
      } catch (const Error&) {
        return false;
      }
    };
  } else if (kind == "load_jsoncpp") {
    operation = [&] {
      Json::Value value;
      return ParseRecordFile(reader, value);
    };
  } else {
    try {
      collector.emplace();
    } catch (const Error& e) {
      std::printf("error %s\n", e.message());
      return 1;
    }
    if (kind == "save_registry") {
      operation = [&] {
        try {
          collector->Save();
          return true;
        } catch (const Error&) {
          return false;
        }
      };
    } else {
      operation = [&] { return SaveBare(*collector, writer, folder_fd).empty(); };
    }
  }
  // The second call is measured: the first pays for first-use work (the
  // user database's lookups, lazily bound symbols) that every later one
  // skips.
  bool ok = operation();
  CALLGRIND_TOGGLE_COLLECT;
  ok = operation() && ok;
  CALLGRIND_TOGGLE_COLLECT;
  close(folder_fd);
  return ok ? 0 : 1;
}

// Runs one operation under callgrind in a fresh process and reports the
// instructions executed within it (counter "instructions").
void MeasureInstructions(benchmark::State& state, const char* kind) {
  const std::string command =
      "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" + kCallgrindOut +
      " '" + SelfPath() + "' " + kInstructionsChildFlag + " " + kind + " " +
      std::to_string(state.range(0)) + " >/dev/null 2>&1";
  for (auto _ : state) {
    unlink(kCallgrindOut.c_str());
    const int status = std::system(command.c_str());  // NOLINT(cert-env33-c): our own command
    std::ifstream out(kCallgrindOut);
    std::string line;
    double instructions = -1;
    while (std::getline(out, line)) {
      if (line.compare(0, 8, "summary:") == 0) instructions = std::stod(line.substr(8));
    }
    if (status != 0 || instructions <= 0) {
      state.SkipWithError("callgrind gave no count (is valgrind installed?)");
      break;
    }
    state.counters["instructions"] = instructions;
  }
}

void LoadInstructionsRegistry(benchmark::State& state) {
  MeasureInstructions(state, "load_registry");
}
void LoadInstructionsJsoncpp(benchmark::State& state) {
  MeasureInstructions(state, "load_jsoncpp");
}
void SaveInstructionsRegistry(benchmark::State& state) {
  MeasureInstructions(state, "save_registry");
}
void SaveInstructionsJsoncpp(benchmark::State& state) {
  MeasureInstructions(state, "save_jsoncpp");
}

// ---- Memory by file shape ----

// Files within the size cap, each repeating one element in an array, and
// what a Load makes of them.
struct Shape {
  const char* name;
  // The element for index i.
  std::string (*element)(std::int64_t i);
  // The elements: -1 fills the cap, else this many.
  std::int64_t count;
};

std::string ReadmeRecord(std::int64_t i) {
  return "{\"search_count\":" + std::to_string(i % 1000) +
         ",\"uid\":" + std::to_string(1000000 + i) + "}";
}
std::string SmallestRecord(std::int64_t /*i*/) { return R"({"search_count":0,"uid":0})"; }
std::string MinimalRecord(std::int64_t /*i*/) { return R"({"uid":1})"; }
std::string Zero(std::int64_t /*i*/) { return "0"; }
std::string EmptyObject(std::int64_t /*i*/) { return "{}"; }
std::string EmptyString(std::int64_t /*i*/) { return "\"\""; }
std::string RecordWithObject(std::int64_t /*i*/) { return R"({"uid":1,"":{}})"; }

constexpr std::int64_t kBoundElements = static_cast<std::int64_t>(kMaxJsonValues) - 1;
// Records of an id and an empty object at the bound take 16 bytes each and
// the array's 2 bytes more; a name of this length fills the rest of the cap.
constexpr std::int64_t kLongNameBytes =
    static_cast<std::int64_t>(kMaxJsonFileSize) - (16 * (kBoundElements / 3) + 2);
std::string RecordWithObjectLongName(std::int64_t i) {
  if (i > 0) return RecordWithObject(i);
  return R"({"uid":1,")" + std::string(static_cast<size_t>(kLongNameBytes), 'a') + R"(":{}})";
}

const Shape kShapes[] = {
    // 7-digit ids and counts below 1,000, as many as fit: 1,923,442.
    {"records_7_digit_ids_at_cap", ReadmeRecord, -1},
    // The largest file Save writes: kMaxJsonValues values.
    {"smallest_records_at_cap", SmallestRecord, -1},
    // Records of one member, duplicate ids: 6,710,886 fill the cap, past the
    // value bound; at the bound, 3,728,270.
    {"minimal_records_at_cap", MinimalRecord, -1},
    {"minimal_records_at_bound", MinimalRecord, kBoundElements / 2},
    // Bare zeros: 33,554,431 fill the cap; at the bound none loads as
    // records, but the tree is built.
    {"zeros_at_cap", Zero, -1},
    {"zeros_at_bound", Zero, kBoundElements},
    {"empty_objects_at_bound", EmptyObject, kBoundElements},
    {"empty_strings_at_bound", EmptyString, kBoundElements},
    // The costliest records a value, and with them the costliest file: the
    // rest of the cap in one member name, which is no value.
    {"records_with_object_at_bound", RecordWithObject, kBoundElements / 3},
    {"records_with_object_long_name_at_cap", RecordWithObjectLongName, kBoundElements / 3},
};

// The text of `shape`: "[", the elements joined by commas, "]\n".
std::string ShapeText(const Shape& shape, std::int64_t* elements) {
  std::string text = "[";
  text.reserve(static_cast<size_t>(kMaxJsonFileSize));
  std::int64_t i = 0;
  for (;; ++i) {
    if (shape.count >= 0 && i == shape.count) break;
    const std::string element = shape.element(i);
    const size_t separator = i > 0 ? 1 : 0;
    if (text.size() + separator + element.size() + 2 > kMaxJsonFileSize) break;
    if (separator != 0) text += ',';
    text += element;
  }
  text += "]\n";
  *elements = i;
  return text;
}

// Runs `command`, this program as a measuring child, and reads the one line
// of figures it prints into `line`. False, the benchmark skipped with the
// reason, when the child cannot run, fails or prints nothing.
bool ReadChildLine(benchmark::State& state, const std::string& command, char (&line)[256]) {
  std::FILE* child = popen(command.c_str(), "re");
  if (child == nullptr) {
    state.SkipWithError(ErrnoText("popen").c_str());
    return false;
  }
  const bool got = std::fgets(line, sizeof(line), child) != nullptr;
  const int status = pclose(child);
  if (!got || status != 0) {
    state.SkipWithError(got ? line : "the measuring process failed");
    return false;
  }
  return true;
}

// Counters: elements, values, text_bytes, code (0: loaded; else the error's
// code), peak_bytes (the resident size's peak growth over the load).
void MemoryShape(benchmark::State& state, const Shape* shape) {
  std::int64_t elements = 0;
  {
    const std::string text = ShapeText(*shape, &elements);
    const std::string error = WriteFile(kPath, text);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["text_bytes"] = static_cast<double>(text.size());
  }
  const std::string command = "'" + SelfPath() + "' " + kMemoryChildFlag + " peak 0";
  for (auto _ : state) {
    char line[256] = "";
    if (!ReadChildLine(state, command, line)) break;
    int code = 0;
    double peak = 0;
    if (std::sscanf(line, "%d %lf", &code, &peak) != 2) {
      state.SkipWithError(line);
      break;
    }
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["code"] = code;
    state.counters["peak_bytes"] = peak;
  }
  unlink(kPath.c_str());
}

// Measures what building the records adds, in a fresh process: a clean heap,
// as when the search service starts and loads its file, and none of it left
// in the heap the timed benchmarks run on. Free memory is given back to the
// system before the first reading, so that new allocations show. The counters
// are
//   bytes_per_record    resident growth once memory freed during the build
//                       (the parsed file, for the registry) is given back too:
//                       what the records themselves keep resident;
//   retained_per_record resident growth as the build left it, freed memory
//                       still held by the allocator for reuse;
//   heap_per_record     the allocator's bytes in use, chunk headers included.
void MeasureMemory(benchmark::State& state, const char* kind) {
  const std::string command = "'" + SelfPath() + "' " + kMemoryChildFlag + " " + kind + " " +
                              std::to_string(state.range(0));
  for (auto _ : state) {
    char line[256] = "";
    if (!ReadChildLine(state, command, line)) break;
    double bytes = 0;
    double retained = 0;
    double heap = 0;
    if (std::sscanf(line, "%lf %lf %lf", &bytes, &retained, &heap) != 3) {
      state.SkipWithError(line);
      break;
    }
    state.counters["bytes_per_record"] = bytes;
    state.counters["retained_per_record"] = retained;
    state.counters["heap_per_record"] = heap;
  }
}

void MemoryRegistry(benchmark::State& state) {
  if (!WriteRecordFile(state, state.range(0))) return;
  MeasureMemory(state, "registry");
}

void MemoryBareRecords(benchmark::State& state) { MeasureMemory(state, "bare_records"); }

// The fastest repetition: other work on the machine only ever adds time.
double Fastest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

void RegisterAll() {
  for (const std::int64_t records : kSizes) {
    const auto timed = [records](const char* name, void (*fn)(benchmark::State&)) {
      benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, fn)->Arg(records);
      // Nine repetitions at every size, interleaved by scripts/bench.sh: the
      // report takes the fastest and the median of them. Where one iteration
      // already takes seconds, each repetition is one iteration.
      b->Repetitions(9);
      if (records < 1000000) b->MinTime(0.1);
      return b->ComputeStatistics("min", Fastest)
          ->DisplayAggregatesOnly(true)
          ->Unit(benchmark::kMicrosecond);
    };
    timed("Load/registry", LoadRegistry)->UseManualTime();
    timed("Load/jsoncpp", LoadJsoncpp)->UseManualTime();
    timed("Load/jsoncpp_kept", LoadJsoncppKept)->UseManualTime();
    timed("Load/registry_destroyed", LoadRegistryDestroyed)->UseManualTime();
    timed("Save/registry", SaveRegistry);
    timed("Save/jsoncpp", SaveJsoncpp);
    timed("RecordQuery/registry", RecordQueryRegistry)->Unit(benchmark::kNanosecond);
    timed("RecordQuery/bare_scan", RecordQueryBareScan)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("Memory/registry", MemoryRegistry)->Arg(records)->Iterations(1);
    benchmark::RegisterBenchmark("Memory/bare_records", MemoryBareRecords)
        ->Arg(records)
        ->Iterations(1);
  }
  using Benchmark = void (*)(benchmark::State&);
  const std::pair<const char*, Benchmark> instructions[] = {
      {"LoadInstructions/registry", LoadInstructionsRegistry},
      {"LoadInstructions/jsoncpp", LoadInstructionsJsoncpp},
      {"SaveInstructions/registry", SaveInstructionsRegistry},
      {"SaveInstructions/jsoncpp", SaveInstructionsJsoncpp}};
  for (const auto& [name, fn] : instructions) {
    benchmark::RegisterBenchmark(name, fn)->Arg(kInstructionRecords)->Iterations(1);
  }
  for (const Shape& shape : kShapes) {
    benchmark::RegisterBenchmark((std::string("MemoryShape/") + shape.name).c_str(), MemoryShape,
                                 &shape)
        ->Iterations(1);
  }
}

}  // namespace
}  // namespace collector
}  // namespace orvane

int main(int argc, char** argv) {
  using orvane::collector::kMemoryChildFlag;
  if (argc == 4 && std::strcmp(argv[1], kMemoryChildFlag) == 0) {
    return orvane::collector::RunMemoryChild(argv[2], argv[3]);  // already in the sandbox
  }
  if (argc == 4 && std::strcmp(argv[1], orvane::collector::kInstructionsChildFlag) == 0) {
    return orvane::collector::RunInstructionsChild(argv[2], argv[3]);
  }
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) {
    std::perror("/proc/self/exe");
    return 1;
  }
  orvane::collector::SelfPath().assign(self, static_cast<size_t>(length));
  // In the launcher's sandbox it names the sandbox's mount namespace in the
  // environment, and that must be this process's own.
  const char* launched = std::getenv("ORVANE_SANDBOX_MOUNT_NAMESPACE");
  const ssize_t own = readlink("/proc/self/ns/mnt", self, sizeof(self) - 1);
  if (launched == nullptr || own <= 0 || std::string(self, static_cast<size_t>(own)) != launched) {
    std::fprintf(stderr,
                 "collector_bench: runs as root in the test sandbox: start it with "
                 "orvane_sandbox_launcher -- (scripts/bench.sh does)\n");
    return 1;
  }
  // The search service runs threads besides the one that calls the registry.
  // One more, idle, makes the timed operations run as they do there: the
  // identity switch changes the ids of every thread (glibc signals each one),
  // and the allocator takes its multi-threaded paths. The measuring children,
  // fresh runs of this binary, go without it.
  std::thread([] {
    for (;;) pause();
  }).detach();
  // The sandbox's /var is an empty tmpfs; the record file's folder is ours.
  for (const char* folder : {"/var/packages", "/var/packages/Orvane", "/var/packages/Orvane/etc"}) {
    if (mkdir(folder, 0755) != 0 && errno != EEXIST) {
      std::perror(folder);
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  orvane::collector::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
