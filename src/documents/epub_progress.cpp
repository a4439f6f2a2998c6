#include "documents/epub_progress.hpp"

#include <spdlog/spdlog.h>

#include "core/files.hpp"
#include "documents/output_names.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

fs::path beside(const fs::path& book, const char* suffix) {
  return book.parent_path() / (book.stem().string() + suffix);
}

bool is_string_array(const Json& value) {
  if (!value.is_array()) return false;
  for (const Json& item : value)
    if (!item.is_string()) return false;
  return true;
}

// A string as a JSON value: UTF-8 written as is, control characters escaped.
std::string encode(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_item(std::string& items, const std::string& text) {
  if (!items.empty()) items += ",\n";
  items += "    ";
  items += encode(text);
}

std::string array_text(const std::string& items) {
  return items.empty() ? "[]" : "[\n" + items + "\n  ]";
}

}  // namespace

fs::path epub_progress_path(const fs::path& book) {
  return beside(book, (std::string(output_suffix::translation) + "_progress.json").c_str());
}

fs::path epub_output_path(const fs::path& book) {
  return beside(book, (std::string(output_suffix::translation) + ".txt").c_str());
}

namespace {

// Brings the file's state up to date with the translations in its journal.
void apply_journal(const fs::path& progress_file, const std::string& identity, Json& progress) {
  std::optional<EpubResumeState> state = resume_state_of(progress);
  if (!state) return;
  if (replay_journal(progress_file, identity, state->segments.size(), state->translated) == 0)
    return;
  progress["completed"] = state->translated.size();
  progress["translated"] = std::move(state->translated);
}

}  // namespace

std::optional<Json> read_epub_progress(const fs::path& progress_file) {
  std::error_code ec;
  if (!fs::exists(progress_file, ec)) return std::nullopt;
  try {
    FileSnapshot file = read_file_snapshot(progress_file);
    Json progress = Json::parse(file.content);
    apply_journal(progress_file, file.identity, progress);
    return progress;
  } catch (const std::exception& e) {
    spdlog::warn("Could not load progress file {}: {}", progress_file.string(), e.what());
    return std::nullopt;
  }
}

std::optional<EpubResumeState> resume_state_of(const Json& progress) {
  if (!progress.is_object() || progress.empty()) return std::nullopt;
  auto segments = progress.find("segments");
  auto translated = progress.find("translated");
  if (segments == progress.end() || translated == progress.end()) return std::nullopt;
  if (!is_string_array(*segments) || !is_string_array(*translated)) return std::nullopt;
  // With no segments every later request would be refused as a book without
  // text; such a file is stale, and the book is read afresh instead.
  if (segments->empty()) return std::nullopt;

  EpubResumeState state;
  state.segments = segments->get<std::vector<std::string>>();
  state.translated = translated->get<std::vector<std::string>>();
  std::size_t completed = state.translated.size();
  if (auto stored = progress.find("completed");
      stored != progress.end() && stored->is_number_integer())
    completed = static_cast<std::size_t>(std::max<long long>(0, stored->get<long long>()));
  completed = std::min({completed, state.translated.size(), state.segments.size()});
  state.translated.resize(completed);
  return state;
}

EpubProgressWriter::EpubProgressWriter(fs::path progress_file,
                                       const std::vector<std::string>& segments,
                                       const std::vector<std::string>& translated)
    : path_(std::move(progress_file)) {
  std::string items;
  for (const auto& segment : segments) append_item(items, segment);
  segments_part_ = "{\n  \"segments\": " + array_text(items) + ",\n  \"translated\": ";
  for (const auto& translation : translated) {
    append_item(translated_items_, translation);
    ++completed_;
  }
}

void EpubProgressWriter::start() {
  // The journal is used only once this run has written the file whole and
  // emptied it: entries of an earlier run must never follow this run's.
  write_file_atomically(path_, content());
  auto journal = std::make_unique<ProgressJournal>(path_);
  journal->restart();
  journal_ = std::move(journal);
  unfolded_ = 0;
  last_fold_ = std::chrono::steady_clock::now();
}

void EpubProgressWriter::add_translation(const std::string& translation) {
  if (!journal_) {
    // The start failed: keep trying to write the whole state.
    append_item(translated_items_, translation);
    ++completed_;
    return start();
  }
  journal_->append(completed_, translation);
  append_item(translated_items_, translation);
  ++completed_;
  ++unfolded_;
  if (std::chrono::steady_clock::now() - last_fold_ >= kFoldInterval) fold();
}

void EpubProgressWriter::fold() {
  if (!journal_) return start();
  write_file_atomically(path_, content());
  // Until the journal is emptied its entries repeat the file's; replaying
  // them changes nothing.
  journal_->restart();
  unfolded_ = 0;
  last_fold_ = std::chrono::steady_clock::now();
}

void EpubProgressWriter::remove() {
  std::error_code ec;
  fs::remove(path_, ec);
  fs::remove(journal_path_of(path_), ec);
}

std::string EpubProgressWriter::content() const {
  return segments_part_ + array_text(translated_items_) +
         ",\n  \"completed\": " + std::to_string(completed_) + "\n}";
}

}  // namespace pw
