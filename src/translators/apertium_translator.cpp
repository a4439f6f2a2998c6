/*
 * Translates texts by passing them through a chain of Apertium programs, with one chain per
 * direction kept in running_ for later calls. translate() and translate_with_terms() both lead to
 * translate_each(), which picks the installed pair, prepares the texts, gets or starts the chain
 * and hands back the translations in the order of the texts. activate() must have succeeded first,
 * and unload() drops the chains again. When an exchange fails, the chain is started again if it
 * has stopped, and the caller gets a CodedError.
 */
#include "translators/apertium_translator.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/error_codes.hpp"
#include "core/language_codes.hpp"
#include "core/text.hpp"
#include "translators/apertium_stream.hpp"

namespace pw {

namespace {

// What the programs are given for `$1` and `$2`: words they do not know
// come out unmarked, the tagger as configured.
constexpr const char* kGeneratorOption = "-n";
constexpr const char* kTaggerOption = "";

// Made for log lines and error messages, as in "en-es, es-en"; "none" keeps those sentences
// readable when there are no pairs.
std::string installed_list(const ApertiumCatalog& catalog) {
  const std::vector<std::string> names = catalog.pair_names();
  if (names.empty()) return "none";
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + file.string());
  std::ostringstream text;
  // For an empty file this sets only the fail bit of `text`, and str() still returns an empty
  // string.
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ApertiumTranslator::ApertiumTranslator(std::string source_lang, std::string target_lang,
                                       std::shared_ptr<ApertiumCatalog> catalog,
                                       ApertiumSettings settings)
    : source_lang_(std::move(source_lang)),
      target_lang_(std::move(target_lang)),
      catalog_(std::move(catalog)),
      settings_(settings) {}

ApertiumTranslator::~ApertiumTranslator() {
  unload();
}

// Failure is told by the return value and activation_error(), not by an exception. Apertium
// without pairs still activates; pair_for() reports a missing pair when a text asks for it.
bool ApertiumTranslator::activate() {
  catalog_->refresh();
  if (!catalog_->installed()) {
    activation_error_ = kNotInstalled;
    spdlog::warn("{}", activation_error_);
    return false;
  }
  activation_error_.clear();
  active_ = true;
  spdlog::info("Apertium pairs installed: {}", installed_list(*catalog_));
  return true;
}

void ApertiumTranslator::unload() {
  // The commands go along with the chains, so after the next activate() a pair's mode is read
  // anew.
  running_.clear();
  active_ = false;
}

std::string ApertiumTranslator::change_source_language(const std::string& language) {
  source_lang_ = language;
  return source_lang_;
}

std::string ApertiumTranslator::change_target_language(const std::string& language) {
  target_lang_ = language;
  return target_lang_;
}

// Returns a pair the catalogue holds or throws, so the caller need not test for a missing one. The
// direction selects the programs, which is why "auto" cannot be accepted as a source.
ApertiumPair ApertiumTranslator::pair_for(const LanguagePair& pair) {
  const std::string source = normalize_language_code(pair.source, "auto");
  const std::string target = normalize_language_code(pair.target, "en");
  if (source == "auto")
    throw CodedError(ErrorCode::engine_unsupported,
                     "Apertium cannot tell the source language: choose it (installed: " +
                         installed_list(*catalog_) + ")");
  // The usual case is answered from memory. Only a miss reads the disk again, so asking for an
  // absent pair costs a scan each time.
  if (auto found = catalog_->find(source, target)) return *found;
  // A pair installed since the last look.
  catalog_->refresh();
  if (auto found = catalog_->find(source, target)) return *found;
  throw CodedError(ErrorCode::engine_unsupported,
                   "Apertium has no " + language_code_to_name(source) + " to " +
                       language_code_to_name(target) +
                       " pair; installed: " + installed_list(*catalog_));
}

std::vector<CommandLine> ApertiumTranslator::commands_of(const ApertiumPair& pair) const {
  // The mode in null-flush form, as Apertium's own tool writes it; without
  // that tool, each program is told to flush at a NUL by hand.
  std::vector<CommandLine> commands;
  if (const auto tool = catalog_->program("apertium-wblank-mode"); !tool.empty()) {
    const std::string text =
        program_output({tool.string(), "-z", pair.mode.string()}, std::chrono::seconds(10));
    commands = parse_pipeline(text, kGeneratorOption, kTaggerOption);
  } else {
    commands = parse_pipeline(read_file(pair.mode), kGeneratorOption, kTaggerOption);
    for (CommandLine& command : commands) {
      // Goes right after the program's name, ahead of its other arguments: {"lt-proc", "-b",
      // "x.bin"} becomes {"lt-proc", "-z", "-b", "x.bin"}. A command must therefore hold at least
      // its name.
      if (std::find(command.begin(), command.end(), "-z") == command.end())
        command.insert(command.begin() + 1, "-z");
    }
  }
  for (CommandLine& command : commands) {
    // A name with a slash is already a path and stays as it is. A bare name is looked up in the
    // catalogue's program folders, so that a missing program is named here, before anything is
    // started.
    if (command.front().find('/') != std::string::npos) continue;
    const std::filesystem::path program = catalog_->program(command.front());
    if (program.empty())
      throw CodedError(ErrorCode::engine_failed, "Apertium's program " + command.front() +
                                                     " is missing (the " + pair.name() +
                                                     " pair needs it)");
    command.front() = program.string();
  }
  return commands;
}

ApertiumTranslator::Running& ApertiumTranslator::running(const ApertiumPair& pair) {
  // Creates an empty entry for a pair not seen before. If commands_of() throws, the entry stays
  // without commands and the next call tries again. References into a std::map survive later
  // insertions, so the returned one holds until unload().
  Running& entry = running_[pair.name()];
  if (entry.commands.empty()) entry.commands = commands_of(pair);
  // A chain that has stopped is replaced here, with the stored commands used again. This is also
  // how translate_each() restarts one after a failure.
  if (!entry.pipeline || !entry.pipeline->running()) {
    try {
      entry.pipeline = std::make_unique<ProcessPipeline>(entry.commands);
    } catch (const std::exception& e) {
      throw CodedError(ErrorCode::engine_failed,
                       "Apertium's " + pair.name() + " pair could not start: " + e.what());
    }
    spdlog::info("Apertium's {} pair started ({} programs).", pair.name(), entry.commands.size());
  }
  return entry;
}

namespace {

// One text made ready for the programs: the words in stream form, its own
// blanks around them kept aside, glossary terms as placeholders.
struct Prepared {
  // Both are put back as they were, because from_apertium_stream() trims the ends of an answer. "
  // Hello\n" gives two spaces here and the line break in `after`.
  std::string before;
  std::string after;
  std::string stream;  // empty: nothing to translate
  std::vector<std::string> targets;
};

Prepared prepare(const std::string& text, const Glossary& terms) {
  Prepared prepared;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    // The empty stream marks the text as blank. A text with words cannot be mistaken for one, as
    // to_apertium_stream() adds at least its closing "[]".
    prepared.before = text;
    return prepared;
  }
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  prepared.before = text.substr(0, first);
  prepared.after = text.substr(last + 1);
  std::string words = text.substr(first, last - first + 1);
  if (!terms.empty()) {
    ProtectedText sent = protect_terms(words, terms);
    words = std::move(sent.text);
    prepared.targets = std::move(sent.targets);
  }
  // Placeholders are recognised only when a term was replaced; otherwise a "[[0]]" in the text is
  // escaped like other brackets.
  prepared.stream = to_apertium_stream(words, !prepared.targets.empty());
  return prepared;
}

}  // namespace

void ApertiumTranslator::translate_each(
    const std::vector<std::string>& texts, const LanguagePair& pair,
    const std::vector<Glossary>& terms,
    const std::function<void(std::size_t, std::string)>& translated) {
  // An empty batch succeeds even when the engine is not loaded.
  if (texts.empty()) return;
  if (!active_) throw CodedError(ErrorCode::not_loaded, "Apertium is not loaded. Load it first.");
  const ApertiumPair installed = pair_for(pair);
  std::vector<Prepared> prepared;
  std::vector<std::string> streams;
  std::vector<std::chrono::milliseconds> limits;
  std::vector<std::size_t> owners;        // the text of each stream
  std::vector<bool> blank(texts.size());  // nothing to translate: its own translation
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // `terms` may be shorter than `texts`; the texts beyond its end get no glossary.
    prepared.push_back(prepare(texts[i], i < terms.size() ? terms[i] : Glossary{}));
    blank[i] = prepared.back().stream.empty();
    if (blank[i]) continue;
    // A stream of 5,000 bytes adds 500 ms, which makes 10.5 s with the default limit. The size
    // must be read before the stream is moved away below.
    limits.push_back(settings_.time_limit +
                     std::chrono::milliseconds(prepared.back().stream.size() / 10));
    streams.push_back(std::move(prepared.back().stream));
    // Blank texts are not sent, so stream and text numbers drift apart: with the second of three
    // texts blank, owners is {0, 2}.
    owners.push_back(i);
  }
  // Translations are told in order; a blank text is its own translation.
  std::vector<std::optional<std::string>> done(texts.size());
  std::size_t told = 0;
  // Goes on from the first text not yet told and stops at one still without an answer. With text 1
  // blank, the answer to text 0 lets both be told, and text 2 waits.
  auto tell_ready = [&] {
    for (; told < texts.size(); ++told) {
      if (blank[told]) done[told] = texts[told];
      if (!done[told]) break;
      translated(told, std::move(*done[told]));
    }
  };
  // Tells leading blank texts at once; a batch of nothing else ends below without starting a
  // program.
  tell_ready();
  if (streams.empty()) return;
  Running& entry = running(installed);
  std::size_t answered = 0;
  try {
    entry.pipeline->exchange_each(streams, limits, [&](std::size_t k, std::string answer) {
      answered = k + 1;
      const Prepared& text = prepared[owners[k]];
      // The stream is undone before the terms are restored, so a `*` or `[` in a glossary's
      // translation is not taken for stream syntax.
      done[owners[k]] =
          text.before + restore_terms(from_apertium_stream(answer), text.targets) + text.after;
      tell_ready();
    });
  } catch (const std::exception& e) {
    const bool timed_out = dynamic_cast<const PipelineTimeout*>(&e) != nullptr;
    // Copied before the restart, which may replace the pipeline and its error text with it.
    const std::string errors(trim_unicode(entry.pipeline->errors()));
    spdlog::warn("Apertium's {} pair failed ({}); restarting it. {}", installed.name(), e.what(),
                 errors);
    // Started again now, so the next text does not wait for it.
    try {
      // If this fails too, it is only logged, so the caller hears of the first failure.
      running(installed);
    } catch (const std::exception& restart) {
      spdlog::warn("{}", restart.what());
    }
    // The limit of the stream after the last one answered. `answered` equals limits.size() when
    // the failure follows the last answer, hence the min().
    const auto limit = limits[std::min(answered, limits.size() - 1)];
    // Seconds are rounded up: 10,500 ms is shown as 11 s.
    const std::string why =
        timed_out
            ? "did not answer within " + std::to_string((limit.count() + 999) / 1000) + " s"
            : "failed: " + std::string(e.what()) + (errors.empty() ? "" : " (" + errors + ")");
    // Translations already told stay with the caller; the rest of the batch ends with this error.
    throw CodedError(ErrorCode::engine_failed, "Apertium's " + installed.name() + " translation " +
                                                   why + "; it was restarted");
  }
}

std::string ApertiumTranslator::translate(const std::string& text, const LanguagePair& pair) {
  return translate_with_terms(text, pair, {});
}

std::string ApertiumTranslator::translate_with_terms(const std::string& text,
                                                     const LanguagePair& pair,
                                                     const Glossary& terms) {
  std::string result;
  // The callback has run by the time this returns, so `result` is filled; a blank text comes back
  // as itself.
  translate_each({text}, pair, {terms},
                 [&](std::size_t, std::string translation) { result = std::move(translation); });
  return result;
}

}  // namespace pw
