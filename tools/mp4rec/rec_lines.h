// The recording library's own lines (the component's and the engine's,
// received through its print hook) as the recorder shows them: as they are
// with --verbose; otherwise the routine ones, which the recorder's own
// lines already tell, are left out, and each kind of problem is told once.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "mp4rec/rec_options.h"

namespace mp4rec {

struct LibraryLine {
  bool routine = false;  // file opened, first frame written, file done
  std::string tag;       // what kind of line: the function or module that printed it
  std::string text;      // without colours, the tag prefix or side-file locations
};

// A whole line of the library, without its newline.
LibraryLine classifyLine(std::string_view line);

// The text with the internal "PATH!SIDE" form of protected recordings
// replaced by PATH.
std::string withoutSideLocations(std::string text);

class LibraryLines {
 public:
  // emit shows one finished line of text (without newline) on standard
  // error; it is called from whichever thread the library prints on.
  LibraryLines(Verbosity verbosity, std::function<void(const std::string&)> emit)
      : verbosity_(verbosity), emit_(std::move(emit)) {}

  // The print hook: pieces of text, joined into lines here.
  static void hook(void* self, const char* text) { static_cast<LibraryLines*>(self)->take(text); }
  void take(std::string_view piece);
  // Shows a line left without its newline and how many problem lines
  // were not shown again.
  void finish();

 private:
  void line(std::string_view text);

  Verbosity verbosity_;
  std::function<void(const std::string&)> emit_;
  std::mutex mutex_;
  std::string pending_;
  std::map<std::string, size_t> repeats_;  // per tag, lines after the first
};

}  // namespace mp4rec
