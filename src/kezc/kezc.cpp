// The kezc program: compiles Kez source files into one binary chunk,
// checks their syntax or lists their code.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "chunk/chunk.h"
#include "kezaux.h"
#include "kezc/kezc.h"

namespace {

const char KEZC_USAGE[] =
    "usage: %s [options] [files]\n"
    "Available options are:\n"
    "  -l       list the code (-l -l also lists constants, locals and upvalues)\n"
    "  -o name  write the chunk to file 'name' (default is \"kez.out\")\n"
    "  -p       only check the syntax; write no chunk\n"
    "  -s       strip debug information\n"
    "  -v       show version information\n"
    "  --       stop handling options\n"
    "  -        stop handling options and read standard input\n";

const char *progname = "kezc";

struct Options {
  int list = 0;
  bool parse_only = false;
  bool strip = false;
  bool version = false;
  const char *output = "kez.out";
  int first_file = 0;  // index of the first file in argv; argc when none
};

void message(const std::string &text) {
  std::fprintf(stderr, "%s: %s\n", progname, text.c_str());
  std::fflush(stderr);
}

void usage(const std::string &complaint) {
  message(complaint);
  std::fprintf(stderr, KEZC_USAGE, progname);
  std::fflush(stderr);
}

// Fills opts from the command line; false after reporting a usage error.
bool scan_options(int argc, char **argv, Options *opts) {
  int i = 1;
  for (; i < argc; i++) {
    const char *arg = argv[i];
    if (arg[0] != '-' || std::strcmp(arg, "-") == 0) break;  // the files begin
    if (std::strcmp(arg, "--") == 0) {
      i++;
      break;
    }
    if (std::strcmp(arg, "-l") == 0) {
      opts->list++;
    } else if (std::strcmp(arg, "-o") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '-') {
        usage("'-o' needs argument");
        return false;
      }
      opts->output = argv[++i];
    } else if (std::strcmp(arg, "-p") == 0) {
      opts->parse_only = true;
    } else if (std::strcmp(arg, "-s") == 0) {
      opts->strip = true;
    } else if (std::strcmp(arg, "-v") == 0) {
      opts->version = true;
    } else {
      usage(std::string("unrecognized option '") + arg + "'");
      return false;
    }
  }
  opts->first_file = i;
  if (i == argc && !opts->version) {
    usage("no input files given");
    return false;
  }
  return true;
}

int collect_bytes(KezThread *, const void *bytes, size_t size, void *data) {
  static_cast<std::string *>(data)->append(static_cast<const char *>(bytes), size);
  return 0;
}

// Writes the whole chunk or nothing: a regular file that could not be
// written to the end is removed (a device or a pipe is left alone).
bool write_chunk(const char *name, const std::string &chunk) {
  std::FILE *f = std::fopen(name, "wb");
  if (f == nullptr) {
    message(std::string("cannot open ") + name + ": " + std::strerror(errno));
    return false;
  }
  struct stat info;
  bool regular = fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode);
  bool ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
  int error = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    if (regular) std::remove(name);
    message(std::string("cannot write ") + name + ": " + std::strerror(error));
  }
  return ok;
}

// Everything after the option scan; returns the exit status.
int compile(KezThread *T, int argc, char **argv, const Options &opts) {
  int n = argc - opts.first_file;
  if (!kez_ensurestack(T, n + KEZ_MIN_STACK)) {
    message("too many input files");
    return 1;
  }
  for (int i = opts.first_file; i < argc; i++) {
    const char *name = std::strcmp(argv[i], "-") == 0 ? nullptr : argv[i];
    if (kezaux_loadfile(T, name, nullptr) != KEZ_STATUS_OK) {
      message(kez_tostring(T, -1, nullptr));
      return 1;
    }
    // Only a main function (at most the one upvalue _ENV) can be joined;
    // a chunk dumped from some other function may have more.
    int upvalues = val_script_closure(T->top - 1)->proto->upvalue_desc_count;
    if (n > 1 && upvalues > 1) {
      message(std::string(name != nullptr ? name : "stdin") + ": cannot join a function with " +
              std::to_string(upvalues) + " upvalues");
      return 1;
    }
  }
  if (kezc_combine(T, n) != KEZ_STATUS_OK) {
    message(kez_tostring(T, -1, nullptr));
    return 1;
  }
  const Proto *p = val_script_closure(T->top - 1)->proto;
  if (opts.list > 0) {
    kezc_list(stdout, p, opts.list);
    std::fflush(stdout);
  }
  if (opts.parse_only) return 0;
  std::string chunk;
  dump_function(T, p, collect_bytes, &chunk, opts.strip ? 1 : 0);
  return write_chunk(opts.output, chunk) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') progname = argv[0];
  Options opts;
  if (!scan_options(argc, argv, &opts)) return 1;
  if (opts.version) {
    std::fprintf(stdout, "%s  %s\n", KEZ_RELEASE, KEZ_COPYRIGHT);
    std::fflush(stdout);
  }
  if (opts.first_file == argc) return 0;
  KezThread *T = kezaux_makestate();
  if (T == nullptr) {
    message("cannot create state: not enough memory");
    return 1;
  }
  int status = compile(T, argc, argv, opts);
  kez_closestate(T);
  return status;
}
