// Zip archives: arbitrary bytes as an archive, extracted once without and
// once with a password. Whatever the archive holds, extraction never crashes
// and writes nothing outside its folder: the work folder keeps exactly its
// three items, the file beside the target folder keeps its content, and
// nothing inside the target folder is a symbolic link.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VsecSecurity/tsc/zip/ZipArchive.h"
#include "fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;

struct Work {
  Work() {
    // In memory where the system has it: every input is written and extracted.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "zip_extract.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fuzz::fail("no work folder");
    root = tmpl;
    archive = root / "in.zip";
    out = root / "out";
    beside = root / "beside";
    std::ofstream(beside) << "untouched";
  }
  ~Work() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, archive, out, beside;
};

void checkContained(const Work& w) {
  std::error_code ec;
  std::size_t items = 0;
  for (const auto& e : fs::directory_iterator(w.root)) {
    const fs::path name = e.path().filename();
    fuzz::check(name == "in.zip" || name == "out" || name == "beside", "nothing lands beside the folder",
                [&] { return name.string(); });
    ++items;
  }
  fuzz::check(items <= 3, "nothing lands beside the folder");
  std::ifstream in(w.beside);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fuzz::check(text == "untouched", "the file beside the folder keeps its content");
  if (fs::exists(w.out)) {
    fuzz::check(!fs::is_symlink(w.out), "the target folder stays a folder");
    for (fs::recursive_directory_iterator it(w.out, ec), end; !ec && it != end; it.increment(ec)) {
      fuzz::check(!it->is_symlink(), "extraction makes no symbolic link");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Work work;
  {
    std::ofstream f(work.archive, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const char* password : {"", "fuzz-pass"}) {
    vsec::ZipArchive zip;
    zip.setMaxUnzippedBytes(64 << 10);
    if (zip.UnzipOpenFile(work.archive.string(), password)) {
      zip.UnzipFileTo(work.out.string(), false);
      zip.UnzipCloseFile();
    }
    checkContained(work);
    std::error_code ec;
    fs::remove_all(work.out, ec);
  }
  return 0;
}
