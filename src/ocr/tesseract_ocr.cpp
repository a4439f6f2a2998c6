/*
 * Reads image crops into text through the Tesseract library. A crop becomes a framed grey image,
 * is read by an engine belonging to the calling thread, and has its text joined the way the
 * language is written. The language code decides which data files are required, which engines
 * start and how white space is treated. Threads share the table of engines, and its mutex covers
 * the lookup but not the reading, so close must not run while another thread still reads.
 */
#include "ocr/tesseract_ocr.hpp"

#include <tesseract/baseapi.h>

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "core/language_codes.hpp"
#include "core/text.hpp"
#include "core/utf32.hpp"
#include "page_common/errors.hpp"
#include "page_common/image_codec.hpp"
#include "page_common/settings.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Crops are enlarged until their shorter side has this many pixels (at most
// kMaxScale times): the recogniser reads small print badly.
constexpr int kMinShorterSide = 96;
constexpr double kMaxScale = 4.0;
// White margin around each crop; text touching the image edge is often lost.
constexpr int kBorder = 12;

std::string language_code(std::string_view source_lang) {
  return normalize_language_code(source_lang, "en");
}

bool joins_without_spaces(std::string_view source_lang) {
  const std::string code = language_code(source_lang);
  return code == "ja" || code == "zh" || code.starts_with("zh-");
}

// Gives read_as the layout it relies on: one channel, one byte per pixel, dark or light print
// inside a white frame. An empty image throws here, before its zero size could become a divisor
// below.
cv::Mat grey_crop(const OcrCrop& crop) {
  const cv::Mat image = std::holds_alternative<cv::Mat>(crop)
                            ? std::get<cv::Mat>(crop)
                            : decode_img(std::get<std::string>(crop), cv::IMREAD_COLOR);
  if (image.empty()) throw std::invalid_argument("the crop is empty or not an image");
  cv::Mat grey;
  switch (image.channels()) {
    case 1:
      // Shares the caller's pixels instead of copying them. Nothing below writes into them: a
      // change of depth allocates a new buffer, and the frame goes into an image of its own.
      grey = image;
      break;
    case 4:
      cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
      break;
    default:
      cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  }
  if (grey.depth() != CV_8U) grey.convertTo(grey, CV_8U);
  const int shorter = std::min(grey.cols, grey.rows);
  // A crop 32 pixels high gets 96 / 32 = 3; one 10 pixels high would need 9.6 and is held to 4,
  // ending at 40 pixels. From 96 pixels up the factor is 1 or less and the size stays as it is.
  const double scale = std::min(kMaxScale, static_cast<double>(kMinShorterSide) / shorter);
  cv::Mat sized = grey;
  if (scale > 1.0) cv::resize(grey, sized, cv::Size(), scale, scale, cv::INTER_CUBIC);
  cv::Mat framed;
  // Added after the resize so that the margin is exactly kBorder at any scale; read subtracts that
  // amount again.
  cv::copyMakeBorder(sized, framed, kBorder, kBorder, kBorder, kBorder, cv::BORDER_CONSTANT,
                     cv::Scalar(255));
  return framed;
}

}  // namespace

struct TesseractOCR::Engines {
  std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> by_language;
  ~Engines() {
    for (auto& [language, api] : by_language) api->End();
  }
};

fs::path tesseract_data_dir() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

std::string tesseract_language(std::string_view source_lang, bool vertical) {
  const std::string code = language_code(source_lang);
  if (code == "ja") return vertical ? "jpn_vert" : "jpn";
  // Has to be tested before the "zh-" prefix below, which would also match it and pick the
  // simplified data.
  if (code == "zh-tw") return "chi_tra";
  if (code == "zh" || code.starts_with("zh-")) return "chi_sim";
  if (code == "ko") return "kor";
  return "eng";
}

// Horizontal data comes first. "ja" gives "jpn" and "jpn_vert"; "ko" gives "kor" alone, since both
// directions share one name.
std::vector<std::string> tesseract_languages(std::string_view source_lang) {
  std::vector<std::string> languages{tesseract_language(source_lang, false)};
  const std::string vertical = tesseract_language(source_lang, true);
  if (vertical != languages.front()) languages.push_back(vertical);
  return languages;
}

std::vector<fs::path> missing_tesseract_data(std::string_view source_lang,
                                             const fs::path& data_dir) {
  std::vector<fs::path> missing;
  for (const std::string& language : tesseract_languages(source_lang)) {
    const fs::path file = data_dir / (language + ".traineddata");
    std::error_code ec;
    // With the error code overload, a folder that cannot be examined counts as a missing file
    // instead of throwing.
    if (!fs::is_regular_file(file, ec)) missing.push_back(file);
  }
  return missing;
}

std::string join_tesseract_text(std::string_view text, std::string_view source_lang) {
  const bool tight = joins_without_spaces(source_lang);
  const std::u32string in = to_u32(text);
  std::u32string out;
  const auto is_space = [](char32_t c) {
    return c == U' ' || c == U'\n' || c == U'\r' || c == U'\t' || c == U'\f' || c == U'\u3000';
  };
  for (std::size_t i = 0; i < in.size();) {
    if (!is_space(in[i])) {
      out += in[i++];
      continue;
    }
    std::size_t end = i;
    while (end < in.size() && is_space(in[end])) ++end;
    // A run of white space is judged as a whole by its two neighbours. At the start or end of the
    // text one neighbour is absent, so nothing is written, which trims the ends.
    const bool inner = !out.empty() && end < in.size();
    // In Japanese and Chinese only a space between two ASCII characters is kept.
    if (inner && !(tight && (out.back() > 0x7F || in[end] > 0x7F))) out += U' ';
    i = end;
  }
  return to_utf8(out);
}

TesseractOCR::TesseractOCR(std::optional<std::string> source_lang, fs::path data_dir)
    : source_lang_(source_lang.value_or("en")), data_dir_(std::move(data_dir)) {
  Json missing = Json::array();
  for (const fs::path& file : missing_tesseract_data(source_lang_, data_dir_))
    missing.push_back(file.string());
  if (!missing.empty())
    throw OCRError("Tesseract language data is missing", "engine_init",
                   Json{{"missing_files", missing}});
  // Starting one engine now makes unusable data fail in the constructor. Other threads, and the
  // vertical data, get their engines at first use.
  engine(tesseract_language(source_lang_, false));
  config::log_print("OCR Processor initialized with Tesseract (" + source_lang_ + ")");
}

TesseractOCR::~TesseractOCR() {
  close();
}

void TesseractOCR::close() {
  std::lock_guard lock(mutex_);
  engines_.clear();
}

tesseract::TessBaseAPI& TesseractOCR::engine(const std::string& language) {
  Engines* engines = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto& slot = engines_[std::this_thread::get_id()];
    if (!slot) slot = std::make_unique<Engines>();
    // The pointer outlives the lock because inserting other threads' entries into a std::map does
    // not move existing ones.
    engines = slot.get();
  }
  // Only this thread touches its own engines.
  auto& api = engines->by_language[language];
  if (api) return *api;
  auto started = std::make_unique<tesseract::TessBaseAPI>();
  if (started->Init(data_dir_.c_str(), language.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    // Removes the null entry made by the lookup above, since ~Engines dereferences the stored
    // pointers.
    engines->by_language.erase(language);
    throw OCRError("Tesseract could not start with language data '" + language + "'", "engine_init",
                   Json{{"data_dir", data_dir_.string()}, {"language", language}});
  }
  started->SetPageSegMode(language.ends_with("_vert") ? tesseract::PSM_SINGLE_BLOCK_VERT_TEXT
                                                      : tesseract::PSM_SINGLE_BLOCK);
  started->SetVariable("debug_file", "/dev/null");
  started->SetVariable("user_defined_dpi", "300");
  api = std::move(started);
  return *api;
}

TesseractOCR::Reading TesseractOCR::read_as(const cv::Mat& grey, const std::string& language) {
  tesseract::TessBaseAPI& api = engine(language);
  api.SetImage(grey.data, grey.cols, grey.rows, 1, static_cast<int>(grey.step));
  // GetUTF8Text hands over an array made with new[], so the caller must free it. The confidence
  // has to be fetched before Clear, which drops the results.
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  Reading reading{text ? std::string(text.get()) : std::string(), api.MeanTextConf()};
  api.Clear();
  return reading;
}

std::string TesseractOCR::read(const OcrCrop& crop) {
  try {
    const cv::Mat grey = grey_crop(crop);
    // The proportions are those of the print without its margin. A 200 by 96 crop is read
    // horizontally first, as 192 is not above 200; with the frame counted, 240 against 224 would
    // choose columns.
    const int width = grey.cols - 2 * kBorder, height = grey.rows - 2 * kBorder;
    const std::string horizontal = tesseract_language(source_lang_, false);
    const std::string vertical = tesseract_language(source_lang_, true);
    // Where the language is also written in columns, a block of a few short
    // columns is often wider than tall: up to twice as wide it is read as
    // columns; wider, both ways, and the more confident reading wins.
    const bool columns_first = 2 * height > width;
    Reading reading = read_as(grey, columns_first ? vertical : horizontal);
    // Languages with a single data name skip the second reading. On equal confidence the
    // horizontal reading stays.
    if (!columns_first && vertical != horizontal) {
      Reading columns = read_as(grey, vertical);
      if (columns.confidence > reading.confidence) reading = std::move(columns);
    }
    return join_tesseract_text(reading.text, source_lang_);
  } catch (const OCRError&) {
    // Keeps the step an engine failure was raised with, such as "engine_init", instead of
    // relabelling it "process_single".
    throw;
  } catch (const std::exception& e) {
    throw OCRError(std::string("Tesseract could not read the crop: ") + e.what(), "process_single",
                   Json{{"error", e.what()}});
  }
}

std::vector<std::string> TesseractOCR::recognize(const std::vector<OcrCrop>& crops) {
  std::vector<std::string> texts;
  texts.reserve(crops.size());
  for (std::size_t i = 0; i < crops.size(); ++i) {
    try {
      texts.push_back(read(crops[i]));
    } catch (const std::exception& e) {
      config::log_print("Error processing item " + std::to_string(i + 1) + ": " + e.what());
      // The empty text holds the crop's place, so that texts[i] still belongs to crops[i].
      texts.emplace_back();
    }
  }
  return texts;
}

}  // namespace pw
