/*
 * Filters the recording library's printed text into the lines the recorder shows. take() collects
 * pieces until a newline completes a line, line() shows, drops or counts it, and finish() flushes
 * the rest and reports the counts. The mutex is held while emit_ runs, so emit_ must not call
 * take() or finish() on the same object.
 */
#include "mp4rec/rec_lines.h"

#include <cctype>

namespace mp4rec {

namespace {

// What the component prints for every file as a matter of course.
constexpr std::string_view kRoutine[] = {"Recording start : ", "Recording done : ", "File Write 1st Frame Done."};

std::string withoutColours(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // ESC [ digits and semicolons m
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) ++end;
      // Only a complete sequence is dropped; an unfinished one stays in the text. ESC[31mbadESC[0m
      // becomes bad.
      if (end < text.size() && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool isSeparator(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == ','; }

}  // namespace

std::string withoutSideLocations(std::string text) {
  // PATH!SIDE, both without separators: SIDE goes.
  for (size_t bang; (bang = text.find('!')) != std::string::npos;) {
    size_t end = bang + 1;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    // Each round removes one '!' at least, so the loop ends. "a.mp4!s/a.has (x)" becomes "a.mp4
    // (x)".
    text.erase(bang, end - bang);
  }
  return text;
}

LibraryLine classifyLine(std::string_view raw) {
  LibraryLine out;
  out.text = withoutSideLocations(withoutColours(raw));
  for (std::string_view routine : kRoutine) out.routine = out.routine || out.text.find(routine) != std::string::npos;
  // "[TAG:LINE] text" (component), "[MODULE  LINE]text" (engine log).
  out.tag = out.text;
  const std::string& t = out.text;
  size_t pos = 1;
  while (pos < t.size() && (std::isalnum(static_cast<unsigned char>(t[pos])) || t[pos] == '_')) ++pos;
  if (t.starts_with('[') && pos > 1 && pos < t.size() && (t[pos] == ':' || t[pos] == ' ')) {
    size_t number = pos + 1;
    while (number < t.size() && t[number] == ' ') ++number;
    size_t close = number;
    while (close < t.size() && std::isdigit(static_cast<unsigned char>(t[close]))) ++close;
    if (close > number && close < t.size() && t[close] == ']') {
      // t refers to out.text, so the tag has to be taken before out.text is replaced. "[mux:120]
      // late" gives tag mux and text late; a line without such a prefix is its own tag, so only
      // exact repeats of it are held back.
      out.tag = t.substr(1, pos - 1);
      size_t text = close + 1;
      if (text < t.size() && t[text] == ' ') ++text;
      out.text = t.substr(text);
    }
  }
  return out;
}

void LibraryLines::take(std::string_view piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ += piece;
  for (size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
    // line() gets a view into pending_, so the erase has to wait until it returns.
    line(std::string_view(pending_).substr(0, eol));
    pending_.erase(0, eol + 1);
  }
}

void LibraryLines::line(std::string_view text) {
  if (text.empty() || text.find_first_not_of(" \t") == std::string_view::npos) return;
  if (verbosity_ == Verbosity::verbose) {
    emit_(withoutSideLocations(std::string(text)));
    return;
  }
  const LibraryLine line = classifyLine(text);
  if (line.routine) return;
  if (const auto seen = repeats_.find(line.tag); seen != repeats_.end()) {
    ++seen->second;
    return;
  }
  // The count leaves out the line shown now: after three lines with one tag, finish() reports 2
  // more.
  repeats_.emplace(line.tag, 0);
  emit_("mp4rec: warning: the recording library says: " + line.text);
}

void LibraryLines::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_.empty()) line(pending_);
  pending_.clear();
  for (const auto& [tag, more] : repeats_) {
    if (more != 0)
      emit_("mp4rec: warning: the recording library said that (" + tag + ") " + std::to_string(more) + " more times");
  }
  repeats_.clear();
}

}  // namespace mp4rec
