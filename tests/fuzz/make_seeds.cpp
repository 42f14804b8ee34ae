// Writes the binary seed corpus: for every source seed named on the
// command line, its dump and its stripped dump into the output folder.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "chunk/chunk.h"
#include "kezaux.h"

namespace {

// Passed to dump_function, which hands over the chunk piece by piece; data is the std::string that
// collects it. The 0 returned tells the dump to go on.
int append_writer(KezThread *, const void *bytes, size_t size, void *data) {
  static_cast<std::string *>(data)->append(static_cast<const char *>(bytes), size);
  return 0;
}

bool write_file(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The folder is cut off before the dot is looked for, so a dot in a folder name does no harm. Only
// the last extension goes: "seeds.d/a.b.kez" gives "a.b".
std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR SOURCE...\n", argv[0]);
    return 2;
  }
  KezThread *T = kezaux_makestate();
  if (T == nullptr) return 1;
  int failures = 0;
  for (int i = 2; i < argc; i++) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A source that did not open has the fail bit without the end-of-file bit and is counted here;
    // the other sources are still processed.
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      failures++;
      continue;
    }
    if (kezaux_loadbytes(T, text.data(), text.size(), "=fuzz", "t") != KEZ_STATUS_OK) {
      std::fprintf(stderr, "%s: %s\n", argv[i], kez_tostring(T, -1, nullptr));
      failures++;
      kez_pop(T, 1);
      continue;
    }
    // p is owned by the closure on top of the stack, so the closure is popped only after both
    // dumps are made.
    const Proto *p = val_script_closure(T->top - 1)->proto;
    std::string prefix = std::string(argv[1]) + "/" + base_name(argv[i]);
    // Pass 0 writes the full dump to NAME.kzc, pass 1 the stripped one to NAME.stripped.kzc.
    for (int strip = 0; strip <= 1; strip++) {
      std::string chunk;
      dump_function(T, p, append_writer, &chunk, strip);
      if (!write_file(prefix + (strip ? ".stripped.kzc" : ".kzc"), chunk)) {
        std::fprintf(stderr, "%s: cannot write\n", prefix.c_str());
        failures++;
      }
    }
    kez_pop(T, 1);
  }
  kez_closestate(T);
  return failures == 0 ? 0 : 1;
}
