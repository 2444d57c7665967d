// dzcrash: fails on purpose in one way per mode, carrying the crash reporter with its
// default options. Each report is written to standard error between the lines
// "DZREPORT BEGIN" and "DZREPORT END", for the integration tests to count.
#include <QTimer>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/engine/Engine.h"
#include "capture/engine/Events.h"
#include "capture/intercept/FatalSignalHandler.h"
#include "capture/intercept/FreezeWatch.h"
#include "capture/intercept/Guardian.h"
#include "start/ProcessSteps.h"
#include "delivery/OfflineQueue.h"
#include "platform/CrashArena.h"
#include "platform/PhaseTimes.h"
#include "output/ProgramKind.h"
#include "log/LogStep.h"
#include "dz/QtIntegration.h"

using namespace dz;

namespace {
const char* const Usage =
    "usage: dzcrash MODE [--console] [--freeze-seconds N]\n"
    "modes: null-write read-unmapped div-zero abort throw thread-throw thread-segv stack-overflow\n"
    "       qt-throw caught-throw freeze two-threads fault-in-handler fork-segv many-threads\n"
    "       worker-filter dlopen-race capture-off heap-corruption slow-report idle\n"
    "       memcpy-fault no-descriptors no-memory log-no-memory previous-handler wait\n"
    "       exit-while-reporting killed-while-reporting (the process ends during its own report)\n"
    "       heap-damage memory-damage wreck-reporter (damage the process, then fault)\n"
    "       leak double-free overrun no-leak fork-while-allocating (for dzcrash_leaks, whose leak detector is on)\n"
    "--console makes it a console program: a failure prints the header text and the report on\n"
    "standard error (with the classic dialog's kind unless DZCRASH_DIALOG names one). Run by a web\n"
    "server as a CGI program (REQUEST_METHOD set), a failure answers with an HTML error page.\n"
    "DZCRASH_MESSAGE=TEXT is the message of the exception the throw modes raise;\n"
    "DZCRASH_PAGE=TEXT is written to standard output before the failure (a response begun).\n"
    "idle fails nothing and waits (at most 30 s, or DZCRASH_IDLE_SECONDS) until the reports queued by\n"
    "earlier runs are sent; with DZCRASH_IDLE_FAIL=1 it then fails as null-write does.\n"
    "DZCRASH_DELIVERY_SECONDS=N and DZCRASH_BODY_BYTES=N set the [Limits] DeliverySeconds and BodyBytes.\n"
    "wait prints \"waiting\" and waits (at most 30 s, or DZCRASH_IDLE_SECONDS) to be ended from outside.\n"
    "heap-damage writes random values at random places of the heap, memory-damage into the other\n"
    "writable mappings (not the stack in use), wreck-reporter breaks the crash reporter's own state\n"
    "(its signal slot, options and crash arena); each then faults. DZCRASH_SEED=N (default 1) picks\n"
    "the places and values, DZCRASH_DAMAGE_WRITES=N how many (default 2000 in the heap, 200 elsewhere).\n"
    "DZCRASH_CATCH_HANDLED=1 also reports exceptions the program catches.\n"
    "DZCRASH_LOG=FILE.dzl keeps the log there; DZCRASH_COUNT_DUPLICATES=1 counts repeated failures.\n"
    "DZCRASH_MINIDUMP=none|stacks|full chooses the minidump written beside the log (stacks by default).\n"
    "DZCRASH_PHASE_TIMES=FILE appends each report's phase times (seconds) to FILE.\n"
    "DZCRASH_DIALOG=message|classic|detailed shows that dialog (none by default);\n"
    "DZCRASH_DIALOG_OPTIONS=send,steps,screenshot,active,owncolours adds the send option (mail\n"
    "delivery), the steps box, a screenshot (of the active window only) sent with the report, and\n"
    "the dialogs' own colours and painted caption.\n"
    "DZCRASH_DELIVERY=mailclient sends each report through the desktop's mail program (xdg-email),\n"
    "DZCRASH_DELIVERY=smtp:HOST:PORT through that mail server, http[s]://[USER:PASSWORD@]HOST:PORT/PATH\n"
    "or ftp://USER:PASSWORD@HOST:PORT/PATH to that web or FTP server (DZCRASH_TRUSTED_CA=FILE.pem\n"
    "trusts that authority too), or mantis://, bugzilla:// or fogbugz://USER:PASSWORD@HOST:PORT/PATH to\n"
    "that tracker (project DZCRASH_TRACKER_PROJECT, else Corrige). Several ways go separated by commas\n"
    "(a mail server and a web server, say).\n";

// Writes each report where the tests read it, then stores it in the log as usual.
struct PrintingSteps : TProcessSteps {
  void StoreReport(TVaviroExceptionRecord& record, bool duplicate, bool save) override {
    std::fprintf(stderr, "DZREPORT BEGIN thread=%lu pid=%d\n%sDZREPORT END\n",
                 static_cast<unsigned long>(record.FailureThreadId), static_cast<int>(getpid()), record.ReportText.c_str());
    std::fflush(stderr);
    TProcessSteps::StoreReport(record, duplicate, save);
  }
};

TVaviroModuleOptions& Options() { return *ModulesList().ModuleEntry(CrashReporterModuleHandle())->ModuleOptions; }

volatile int zero = 0;
volatile int* volatile nowhere = nullptr;
__attribute__((noinline)) void NullWrite() { *nowhere = 1; }
volatile std::uintptr_t unmapped = 16;
__attribute__((noinline)) int ReadUnmapped() { return *reinterpret_cast<volatile int*>(unmapped); }
__attribute__((noinline)) int DivZero() { return 10 / zero; }
__attribute__((noinline)) void Throw() {
  const char* message = std::getenv("DZCRASH_MESSAGE");
  throw std::runtime_error(message && *message ? message : "falha de propósito");
}
volatile bool keepGoing = true;
__attribute__((noinline)) int Recurse(int n) {
  volatile char pad[256];
  pad[0] = static_cast<char>(n);
  return keepGoing ? Recurse(n + 1) + pad[0] : 0;
}

// Faults inside the C library: the failure address is in memcpy, not in this program.
char* volatile badSource = reinterpret_cast<char*>(16);
volatile std::size_t copyLength = 64;  // not known when compiling: the call stays a call
__attribute__((noinline)) void CopyFromBadPointer() {
  static char target[64];
  std::memcpy(target, badSource, copyLength);
  std::fprintf(stderr, "%c\n", target[0]);
}

// The program's own SIGSEGV handler, installed before the reporter starts (in the
// pre-initialisers, which run before every constructor) when the mode asks for it: it
// must still run after the report.
void ProgramsOwnHandler(int) {
  const char note[] = "the program's own SIGSEGV handler ran\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, note, sizeof note - 1);
}
void InstallOwnHandlerEarly(int argc, char** argv, char**) {
  if (argc < 2 || std::strcmp(argv[1], "previous-handler") != 0) return;
  struct sigaction action {};
  action.sa_handler = ProgramsOwnHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
}
__attribute__((section(".preinit_array"), used)) void (*const installOwnHandlerEarly)(int, char**, char**) =
    InstallOwnHandlerEarly;

// Limits the address space to a little above what the process uses, then takes blocks
// until malloc fails: the failure that follows finds no memory to spare.
void UseUpAddressSpace() {
  std::size_t size = 0;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmSize: %zu kB", &size) == 1) break;
    std::fclose(status);
  }
  const rlimit limit{(size + 16 * 1024) * 1024, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &limit);
  for (std::size_t block = 1 << 20; block >= 16;) {
    if (void* taken = std::malloc(block)) static_cast<char*>(taken)[0] = 1;
    else block /= 2;
  }
}

// Corrupts the heap so that the C library aborts inside free() while it holds its
// arena's lock: the report must still be made, from the crash arena.
char* volatile block = nullptr;
__attribute__((noinline)) void CorruptHeap() {
  // Larger than the per-thread cache takes, so free() locks the arena.
  block = static_cast<char*>(std::malloc(4000));
  // The size field of the block that follows in memory, right after this one's bytes:
  // an impossible size, with its "previous in use" bit clear.
  *reinterpret_cast<std::size_t*>(block + malloc_usable_size(block)) = 0x10;
  std::free(block);  // "double free or corruption (!prev)", then abort
}

// A write to address 0 that needs no memory of the process: damaged data cannot stop it.
[[noreturn]] __attribute__((noinline)) void FaultAtZero() {
  asm volatile("xorl %%eax, %%eax\n\tmovl $1, (%%rax)" ::: "rax", "memory");
  __builtin_unreachable();
}

// The damage modes' random numbers: xorshift64*, from DZCRASH_SEED (default 1).
struct TDamageRandom {
  std::uint64_t state;
  TDamageRandom() {
    const char* seed = std::getenv("DZCRASH_SEED");
    state = (seed && *seed ? std::strtoull(seed, nullptr, 10) : 1) * 0x9E3779B97F4A7C15ull + 1;
  }
  std::uint64_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  }
};

// How many places the damage modes write: DZCRASH_DAMAGE_WRITES, else `otherwise`.
int DamageWrites(int otherwise) {
  const char* writes = std::getenv("DZCRASH_DAMAGE_WRITES");
  return writes && *writes ? std::atoi(writes) : otherwise;
}

struct TRange {
  std::uintptr_t start, end;
};

// The writable private mappings: the heap (`heap`), else every other one but the stack
// holding `sp` and the kernel's ([stack], [vvar], [vsyscall]). At most `room` of them.
int WritableMappings(bool heap, std::uintptr_t sp, TRange* ranges, int room) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return 0;
  char line[512];
  int count = 0;
  while (count < room && std::fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    char permissions[8] = {};
    int name = 0;
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, permissions, &name) < 3) continue;
    if (permissions[0] != 'r' || permissions[1] != 'w' || permissions[3] != 'p') continue;
    const bool isHeap = std::strncmp(line + name, "[heap]", 6) == 0;
    if (heap != isHeap || (line[name] == '[' && !isHeap)) continue;  // [stack], [vvar], [vsyscall]
    if (sp >= start && sp < end) continue;
    ranges[count++] = {start, end};
  }
  std::fclose(maps);
  return count;
}

// Random 8-byte values at `writes` random aligned places of the heap or of the other
// writable mappings, then a fault. Nothing in here calls out once the writes begin.
[[noreturn]] void DamageThenFault(bool heap, int writes) {
  TRange ranges[256];
  char here = 0;
  const int count = WritableMappings(heap, reinterpret_cast<std::uintptr_t>(&here), ranges, 256);
  TDamageRandom random;
  for (int i = 0; i < writes && count > 0; ++i) {
    const TRange& range = ranges[random.Next() % static_cast<std::uint64_t>(count)];
    const std::uintptr_t at = range.start + (random.Next() % (range.end - range.start) & ~std::uintptr_t(7));
    *reinterpret_cast<volatile std::uint64_t*>(at) = random.Next();
  }
  FaultAtZero();
}

// Breaks the crash reporter's own state so that the process cannot report its failure:
// the signal slot held by a thread that does not exist and its pipes gone, the options
// overwritten, the crash arena used up and scribbled over. Then a fault.
[[noreturn]] void WreckReporterThenFault() {
  TDamageRandom random;
  detail::TSignalSlot& slot = detail::SignalSlot();
  slot.owner = static_cast<pid_t>(0x40000000 + random.Next() % 0x1000000);  // above any thread id
  for (int* end : {&slot.posted[0], &slot.posted[1], &slot.done[0], &slot.done[1]}) *end = -1;
  if (void* rest = ArenaAllocate(std::size_t(127) << 20)) std::memset(rest, 0xA5, 4096);
  // The options' fields (not the object's virtual table): the process has no options left.
  auto* options = reinterpret_cast<volatile unsigned char*>(&Options());
  for (std::size_t i = sizeof(void*); i < sizeof(TVaviroModuleOptions); ++i) options[i] = static_cast<unsigned char>(random.Next());
  FaultAtZero();
}

// Address space of this process in KiB (VmSize).
long AddressSpaceKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmSize: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

// 5 000 short threads: what each leaves behind (its signal stack) adds up.
int ManyThreads() {
  auto run = [](int count) {
    for (int i = 0; i < count; ++i) std::thread([] {}).join();
  };
  // The allocator's per-thread arenas (64 MB of address space each) are made by the first
  // threads, more of them when a busy machine makes threads contend: a first round makes
  // them all, and only the second round is measured. Whatever the reporter kept per thread
  // would grow again with the second round's 5000 threads.
  run(50);
  run(5000);
  const long before = AddressSpaceKiB();
  run(5000);
  const long grown = AddressSpaceKiB() - before;
  std::printf("address space grew by %ld KiB\n", grown);
  return grown < 16 * 1024 ? 0 : 1;
}

// Leaks for the leak detector (dzcrash_leaks): three equal blocks from one statement, an
// object whose constructor makes two more blocks, and one lone buffer.
struct TLeakyRecord {
  TLeakyRecord() : names(new char[40]), values(new int[10]) {}
  virtual ~TLeakyRecord() = default;
  char* names;
  int* values;
};
__attribute__((noinline)) void* LeakOneBlock(std::size_t size) { return std::malloc(size); }
__attribute__((noinline)) TLeakyRecord* LeakRecord() { return new TLeakyRecord; }
void* volatile leaked[8];  // the pointers themselves volatile: no store (and no allocation) is left out
int Leak() {
  for (int i = 0; i < 3; ++i) leaked[i] = LeakOneBlock(40);
  leaked[3] = LeakRecord();
  leaked[4] = new char[123];
  leaked[7] = strdup("a leaked copy");  // the C library asks on the program's behalf
  void* released = std::malloc(64);  // released again: no leak
  std::free(released);
  return 0;
}

// A block released twice, and one written past its end: both caught at the release. The
// blocks go through a volatile slot, so that the compiler keeps every call.
int DoubleFree() {
  leaked[5] = std::malloc(32);
  std::free(leaked[5]);
  std::free(leaked[5]);
  return 0;
}
int Overrun() {
  leaked[5] = std::malloc(32);
  volatile char* bytes = static_cast<char*>(leaked[5]);
  for (int i = 0; i < 40; ++i) bytes[i] = 'x';
  std::free(leaked[5]);
  return 0;
}

// Forks while other threads allocate and release: each child allocates too and ends. A
// lock the leak detector's lists were held by at the fork must not stay held in the child:
// enough threads churn that every list, the forking thread's too, is some thread's.
int ForkWhileAllocating() {
  std::atomic<bool> stop{false};
  std::vector<std::thread> churners;
  for (int t = 0; t < 17; ++t)
    churners.emplace_back([&stop] {
      while (!stop.load()) {
        void* volatile block = std::malloc(64);
        std::free(block);
      }
    });
  int failures = 0;
  for (int i = 0; i < 100; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      void* volatile block = std::malloc(32);
      std::free(block);
      _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) ++failures;
  }
  stop = true;
  for (std::thread& t : churners) t.join();
  return failures == 0 ? 0 : 1;
}

// A crash in a forked child: the child ends by its signal, the parent goes on.
int ForkSegv() {
  const pid_t child = fork();
  if (child == 0) {
    NullWrite();
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  std::fprintf(stderr, "dzcrash: child ended %s %d\n", WIFSIGNALED(status) ? "by signal" : "with status",
               WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV ? 0 : 1;
}

// Eight threads load and unload libraries while throwing and catching.
int DlopenRace() {
  const char* libraries[] = {DZCRASH_LIBRARIES};
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        void* handle = dlopen(libraries[(t + i) % std::size(libraries)], RTLD_NOW | RTLD_LOCAL);
        if (!handle) ++failures;
        try {
          Throw();
        } catch (const std::exception&) {
        }
        if (handle) dlclose(handle);
      }
    });
  for (auto& thread : threads) thread.join();
  std::printf("dlopen-race: %d loads failed\n", failures.load());
  return failures == 0 ? 0 : 1;
}

int RunQt(int argc, char** argv, const std::string& mode) {
  // A Qt program as any program outside this project carries the reporter.
  didazizez::Application app(argc, argv);
  int answered = 0;
  if (mode == "qt-throw") {
    QTimer::singleShot(10, [] { throw std::logic_error("falha num evento"); });
    // The window must stay usable: a later event still runs.
    QTimer::singleShot(500, [&] {
      answered = 1;
      app.quit();
    });
  } else {  // freeze: the main loop blocks longer than the freeze period, then goes on
    const int seconds = Options().FreezeSeconds();
    QTimer::singleShot(10, [seconds] { std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + 600)); });
    QTimer::singleShot(100, [&] {
      answered = 1;
      app.quit();
    });
  }
  app.exec();
  return answered ? 0 : 3;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(Usage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string mode = argv[1];
  Engine().Steps = std::make_unique<PrintingSteps>();
  // Under the guardian tests' stand-in, the guardian runs before the mode does, as it does
  // in any program that lives longer than a few milliseconds: its start-up is the
  // reporting thread's first job, and a mode that ends at once (capture-off, caught-throw)
  // would otherwise end before it.
  if (std::getenv("DZGUARD_STANDIN_RECORD"))
    for (int i = 0; i < 1000 && GuardianProcess() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (const char* catchHandled = std::getenv("DZCRASH_CATCH_HANDLED"); catchHandled && *catchHandled == '1') {
    THandlingOptions h = Options().HandlingOptions();
    Options().SetHandlingOptions(h.Include(THandlingOption::CatchHandledFailures));
  }
  if (const char* log = std::getenv("DZCRASH_LOG"); log && *log) Options().SetLogFilePath(log);
  if (const char* times = std::getenv("DZCRASH_PHASE_TIMES"); times && *times)
    SetPhaseTimesOutput(::open(times, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (const char* seconds = std::getenv("DZCRASH_DELIVERY_SECONDS"); seconds && *seconds)
    Options().SetDeliverySeconds(std::atoi(seconds));
  if (const char* bytes = std::getenv("DZCRASH_BODY_BYTES"); bytes && *bytes) Options().SetBodyBytes(std::atoi(bytes));
  // One way of delivery, or several separated by commas (a mail server and a web server).
  const char* deliveries = std::getenv("DZCRASH_DELIVERY");
  std::vector<std::string> ways;
  for (std::string all = deliveries ? deliveries : ""; !all.empty();) {
    const std::size_t comma = all.find(',');
    ways.push_back(all.substr(0, comma));
    all = comma == std::string::npos ? std::string() : all.substr(comma + 1);
  }
  for (const std::string& how : ways) {
    // "mailclient", or "smtp:HOST:PORT" for a mail server.
    const std::size_t scheme = how.find("://");
    if (scheme != std::string::npos) {
      // http://[USER:PASSWORD@]HOST:PORT/PATH, the same with https:// or ftp://.
      const std::string kind = how.substr(0, scheme);
      const bool tracker = kind == "mantis" || kind == "bugzilla" || kind == "fogbugz";
      std::string rest = how.substr(scheme + 3);
      if (const std::size_t at = rest.find('@'); at != std::string::npos) {
        const std::string credentials = rest.substr(0, at);
        const std::string user = credentials.substr(0, credentials.find(':'));
        const std::string password =
            credentials.find(':') == std::string::npos ? std::string() : credentials.substr(credentials.find(':') + 1);
        // A tracker's account is its login form's; a web server's goes in the request.
        if (tracker) {
          Options().SetBugTrackerUser(user);
          Options().SetBugTrackerPassword(password);
        } else {
          Options().SetWebUser(user);
          Options().SetWebUserPassword(password);
        }
        rest = rest.substr(at + 1);
      }
      if (tracker) {
        const char* project = std::getenv("DZCRASH_TRACKER_PROJECT");
        Options().SetBugTrackerProject(project && *project ? project : "Corrige");
        Options().SetBugTrackerCategory("General");
        Options().SetBugTrackerAssignee("developer");
      }
      const std::size_t slash = rest.find('/');
      const std::string hostPort = rest.substr(0, slash);
      const std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
      const std::size_t colon = hostPort.find(':');
      Options().SetWebDelivery(kind == "https"      ? TWebDelivery::Https
                               : kind == "ftp"      ? TWebDelivery::Ftp
                               : kind == "mantis"   ? TWebDelivery::Mantis
                               : kind == "bugzilla" ? TWebDelivery::Bugzilla
                               : kind == "fogbugz"  ? TWebDelivery::FogBugz
                                                    : TWebDelivery::Http);
      Options().SetWebAddress((tracker ? std::string("http") : kind) + "://" + hostPort.substr(0, colon) + path);
      if (colon != std::string::npos) Options().SetWebPortNumber(static_cast<std::uint32_t>(std::atoi(hostPort.c_str() + colon + 1)));
      if (const char* ca = std::getenv("DZCRASH_TRUSTED_CA"); ca && *ca) Options().SetWebTrustedCAFile(ca);
    } else if (how.rfind("smtp:", 0) == 0 && how.rfind(':') > 5) {
      Options().SetMailDelivery(TMailDelivery::SmtpClient);
      Options().SetMailServer(how.substr(5, how.rfind(':') - 5));
      Options().SetMailServerPort(static_cast<std::uint16_t>(std::atoi(how.c_str() + how.rfind(':') + 1)));
      Options().SetMailSender("dzcrash@example.com");
    } else {
      Options().SetMailDelivery(TMailDelivery::MailClient);
    }
    Options().SetMailRecipients("support@example.com");
    Options().SetMailSubject("dzcrash failed");
    Options().SetMailBody("The report is attached.");
    Options().SetDeliveryOptions(TDeliveryOptions(Options().DeliveryOptions()).Include(TDeliveryOption::ShowResultMessage));
  }
  if (const char* kind = std::getenv("DZCRASH_MINIDUMP"); kind && *kind) {
    const std::string k = kind;
    Options().SetMinidumpKind(k == "none" ? TMinidumpKind::None : k == "full" ? TMinidumpKind::Full : TMinidumpKind::Stacks);
  }
  if (const char* count = std::getenv("DZCRASH_COUNT_DUPLICATES"); count && *count == '1') {
    TLogFileOptions l = Options().LogFileOptions();
    Options().SetLogFileOptions(l.Include(TLogFileOption::CountDuplicates));
  }
  bool console = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console") == 0) {
      console = true;
    } else if (std::strcmp(argv[i], "--freeze-seconds") == 0 && i + 1 < argc) {
      Options().SetFreezeSeconds(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "dzcrash: unknown argument '%s'\n%s", argv[i], Usage);
      return 2;
    }
  }
  // Closing after the report is the test's to see: no dialog asks the user here, unless
  // the dialog tests ask for one.
  Options().SetDialogKind(TDialogKind::None);
  if (const char* dialog = std::getenv("DZCRASH_DIALOG"); dialog && *dialog) {
    const std::string kind = dialog;
    Options().SetDialogKind(kind == "message" ? TDialogKind::MessageBox : kind == "detailed" ? TDialogKind::Detailed
                            : kind == "classic"   ? TDialogKind::Classic
                                                  : TDialogKind::None);
    const char* extras = std::getenv("DZCRASH_DIALOG_OPTIONS");
    const std::string with = extras ? extras : "";
    if (with.find("send") != std::string::npos) Options().SetMailDelivery(TMailDelivery::SmtpClient);
    if (with.find("screenshot") != std::string::npos) {
      TDeliveryOptions d = Options().DeliveryOptions();
      d = d.Include(TDeliveryOption::AttachScreenshot);
      if (with.find("active") != std::string::npos) d = d.Include(TDeliveryOption::ScreenshotActiveWindowOnly);
      Options().SetDeliveryOptions(d);
    }
    if (with.find("owncolours") != std::string::npos)
      Options().SetDialogOptions(TDialogOptions(Options().DialogOptions()).Include(TDialogOption::OwnColours));
    if (with.find("steps") != std::string::npos) {
      TLogFileOptions l = Options().LogFileOptions();
      Options().SetLogFileOptions(l.Include(TLogFileOption::LogUserSteps));
    }
  }
  // A console program shows what its dialog would; asked for a dialog, dzcrash stands
  // for a desktop program even without a window of its own.
  if (console) {
    DeclareConsoleProgram(true);
    if (Options().DialogKind() == TDialogKind::None) Options().SetDialogKind(TDialogKind::Classic);
  } else if (Options().DialogKind() != TDialogKind::None) {
    DeclareConsoleProgram(false);
  }

  if (const char* page = std::getenv("DZCRASH_PAGE"); page && *page) std::fputs(page, stdout);

  if (mode == "null-write") NullWrite();
  else if (mode == "read-unmapped") return ReadUnmapped();
  else if (mode == "div-zero") return DivZero();
  else if (mode == "abort") std::abort();
  else if (mode == "throw") Throw();
  else if (mode == "thread-throw") std::thread([] { Throw(); }).join();
  else if (mode == "thread-segv") std::thread([] { NullWrite(); }).join();
  else if (mode == "fault-in-handler") {
    GlobalEvents().ExceptionNotify = [](TVaviroExceptionRecord&, bool&) { NullWrite(); };
    NullWrite();
  } else if (mode == "fork-segv") return ForkSegv();
  else if (mode == "heap-corruption") CorruptHeap();
  else if (mode == "memcpy-fault") CopyFromBadPointer();
  else if (mode == "previous-handler") NullWrite();
  else if (mode == "no-memory") {
    UseUpAddressSpace();
    NullWrite();
  }
  else if (mode == "log-no-memory") {
    // Memory runs out (the crash arena's too) just before the report goes into the log.
    GlobalEvents().ExceptionActionNotify = [](TVaviroExceptionRecord&, int action, bool&) {
      if (action != acBeforeLog) return;
      UseUpAddressSpace();
      while (ArenaAllocate(std::size_t(1) << 20)) {
      }
      for (std::size_t block = 1 << 16; block >= 16; block /= 2)
        while (ArenaAllocate(block)) {
        }
    };
    NullWrite();
  }
  else if (mode == "exit-while-reporting" || mode == "killed-while-reporting") {
    // The process ends during its own report, before the report reaches the log: as the
    // dynamic loader ends a damaged process (status 127), or by a signal it does not catch.
    static const bool killed = mode == "killed-while-reporting";
    GlobalEvents().ExceptionNotify = [](TVaviroExceptionRecord&, bool&) {
      if (!killed) ::_exit(127);
      std::signal(SIGTERM, SIG_DFL);
      std::raise(SIGTERM);
    };
    NullWrite();
  }
  else if (mode == "no-descriptors") {
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    NullWrite();
  }
  else if (mode == "slow-report") {
    GlobalEvents().ExceptionNotify = [](TVaviroExceptionRecord&, bool&) {
      std::this_thread::sleep_for(std::chrono::seconds(5));  // longer than the wait allowed
    };
    NullWrite();
  }
  else if (mode == "capture-off") {
    Options().SetCaptureEnabled(false);  // at once: no report, the signal's own ending
    NullWrite();
  }
  else if (mode == "heap-damage") DamageThenFault(true, DamageWrites(2000));
  else if (mode == "memory-damage") DamageThenFault(false, DamageWrites(200));
  else if (mode == "wreck-reporter") WreckReporterThenFault();
  else if (mode == "wait") {
    std::puts("waiting");
    std::fflush(stdout);
    const char* seconds = std::getenv("DZCRASH_IDLE_SECONDS");
    std::this_thread::sleep_for(std::chrono::seconds(seconds && *seconds ? std::atoi(seconds) : 30));
  }
  else if (mode == "many-threads") return ManyThreads();
  else if (mode == "dlopen-race") return DlopenRace();
  else if (mode == "worker-filter") {
    TVaviroExceptionFilter filter;
    filter.FilterClassName = "EAccessViolation";
    filter.FilterAction = TExitAction::Terminate;
    Options().Filters().Add(filter);
    // The program ends and is not started again (the default exit action restarts it,
    // which would crash it again and again).
    Options().SetExitButtonAction(TExitAction::Terminate);
    std::thread([] { NullWrite(); }).join();
  }
  else if (mode == "stack-overflow") return Recurse(0);
  else if (mode == "caught-throw") {
    try {
      Throw();
    } catch (const std::exception& e) {
      std::fprintf(stdout, "caught: %s\n", e.what());
    }
    return 0;
  } else if (mode == "two-threads") {
    std::atomic<int> ready{0};
    auto fail = [&] {
      ++ready;
      while (ready < 2) {
      }
      NullWrite();
    };
    std::thread a(fail), b(fail);
    a.join();
    b.join();
  } else if (mode == "leak") {
    return Leak();
  } else if (mode == "double-free") {
    return DoubleFree();
  } else if (mode == "overrun") {
    return Overrun();
  } else if (mode == "fork-while-allocating") {
    return ForkWhileAllocating();
  } else if (mode == "no-leak") {
    leaked[6] = std::malloc(100);
    std::free(leaked[6]);
    // The C library keeps the time-zone data it reads for itself: none of the program's leaks.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return 0;
  } else if (mode == "idle") {
    // No failure: the start sends the reports queued by earlier runs; ends once none is left.
    const TOfflineQueue queue(TOfflineQueue::FolderFor(LogPathOf(Options())));
    const char* seconds = std::getenv("DZCRASH_IDLE_SECONDS");
    const int tenths = (seconds && *seconds ? std::atoi(seconds) : 30) * 10;
    for (int i = 0; i < tenths && !queue.Entries().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (const char* fail = std::getenv("DZCRASH_IDLE_FAIL"); fail && *fail == '1') NullWrite();
    return queue.Entries().empty() ? 0 : 1;
  } else if (mode == "qt-throw" || mode == "freeze") {
    if (mode == "freeze") Options().SetFreezeWatch(true);  // the switch alone starts the watch
    return RunQt(argc, argv, mode);
  } else {
    std::fprintf(stderr, "dzcrash: unknown mode '%s'\n%s", mode.c_str(), Usage);
    return 2;
  }
  return 0;
}
