#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ocr/ocr_backend.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace pw {

// The folder of Tesseract's language data: TESSDATA_PREFIX when set, else
// where Debian's packages put it.
std::filesystem::path tesseract_data_dir();

// The language data that reads a crop of a source language (a code or an
// English name) in one direction: Japanese "jpn_vert" vertically, else "jpn";
// Chinese "chi_sim" (traditional: "chi_tra"); Korean "kor"; anything else "eng".
std::string tesseract_language(std::string_view source_lang, bool vertical);

// Every language data name the source language may need, without duplicates.
std::vector<std::string> tesseract_languages(std::string_view source_lang);

// The language data files the source language needs that are not in `data_dir`.
std::vector<std::filesystem::path> missing_tesseract_data(
    std::string_view source_lang, const std::filesystem::path& data_dir = tesseract_data_dir());

// Tesseract's text joined as the language writes it: for Japanese and
// Chinese, line breaks and spaces next to a non-ASCII character are dropped;
// otherwise line breaks become spaces. Runs of spaces collapse; the ends are
// trimmed.
std::string join_tesseract_text(std::string_view text, std::string_view source_lang);

// Reads crops with the Tesseract library, one crop as one block of text.
// Japanese crops at most twice as wide as tall are read as columns (a block
// of a few short columns is often wider than tall); wider ones both ways,
// keeping the reading Tesseract is more confident of. Each thread that reads
// gets its own engines, started once per language data and kept until
// close(); crops are handed over in memory. A crop that cannot be read gives
// an empty text.
class TesseractOCR : public OCRBackend {
 public:
  // Starts the engine for the language's horizontal data on the calling
  // thread. Throws OCRError at "engine_init" when language data is missing
  // or the engine does not start.
  explicit TesseractOCR(std::optional<std::string> source_lang,
                        std::filesystem::path data_dir = tesseract_data_dir());
  ~TesseractOCR() override;

  std::vector<std::string> recognize(const std::vector<OcrCrop>& crops) override;
  void close() override;

  // One crop's text, joined; throws OCRError at "process_single".
  std::string read(const OcrCrop& crop);

  const std::string& source_lang() const { return source_lang_; }

 private:
  struct Engines;
  struct Reading {
    std::string text;
    int confidence = 0;
  };
  tesseract::TessBaseAPI& engine(const std::string& language);
  Reading read_as(const cv::Mat& grey, const std::string& language);

  std::string source_lang_;
  std::filesystem::path data_dir_;
  std::mutex mutex_;  // guards the table, never held while reading
  std::map<std::thread::id, std::unique_ptr<Engines>> engines_;
};

}  // namespace pw
