#include "tunnel/text.h"

namespace pq::tunnel {
namespace {

// Where a full piece is cut: before a character that does not end within it, and before a
// CR whose LF may come next.
std::size_t piece_end(std::string_view piece) {
  std::size_t end = whole_characters(piece).size();
  if (end == 0) end = piece.size();
  if (end > 1 && piece[end - 1] == '\r') --end;
  return end;
}

}  // namespace

std::string_view whole_characters(std::string_view text) {
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) text.remove_suffix(back);
    break;
  }
  return text;
}

std::string_view strip_line_end(std::string_view line) {
  if (auto lf = line.find('\n'); lf != std::string_view::npos)
    line = line.substr(0, lf);
  else
    return line;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void LineSplitter::append(std::string_view part, const Sink& line) {
  while (pending_.size() + part.size() > max_line_) {
    const std::size_t take = max_line_ - pending_.size();
    pending_.append(part.substr(0, take));
    part.remove_prefix(take);
    const std::size_t end = piece_end(pending_);
    line(std::string_view(pending_).substr(0, end));
    pending_.erase(0, end);
    in_pieces_ = true;
  }
  pending_.append(part);
}

void LineSplitter::feed(std::string_view bytes, const Sink& line) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    append(bytes.substr(0, lf), line);
    if (lf == std::string_view::npos) return;
    std::string_view whole = pending_;
    if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
    // The line end right after a piece ends the line, it is no line of its own.
    if (!whole.empty() || !in_pieces_) line(whole);
    pending_.clear();
    in_pieces_ = false;
    bytes.remove_prefix(lf + 1);
  }
}

void LineSplitter::finish(const Sink& line) {
  if (!pending_.empty()) line(pending_);
  pending_.clear();
  in_pieces_ = false;
}

}  // namespace pq::tunnel
