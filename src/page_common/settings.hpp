#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "page_common/settings_fields.hpp"

// The page pipeline's settings: switches, constants and seven records whose
// defaults are the values the system runs with. Nothing writes them after
// start-up; a stage that needs other typesetting values works on a copy.
namespace pw::config {

inline constexpr bool DEBUG_FLAG = false;
inline constexpr bool ENABLE_LOGS = true;
inline constexpr int JPEG_QUALITY = 95;
inline constexpr int PNG_COMPRESSION_LEVEL = 2;
inline constexpr int NUM_WORKERS = 4;
inline constexpr int VERTICAL_IMAGE_TARGET_WIDTH = 800;
inline constexpr int VERTICAL_IMAGE_TARGET_HEIGHT = 1119;
inline constexpr int TYPESET_REFERENCE_LONGEST_SIDE =
    std::max(VERTICAL_IMAGE_TARGET_WIDTH, VERTICAL_IMAGE_TARGET_HEIGHT);

using Rgb = std::array<int, 3>;
using Rgba = std::array<int, 4>;
using FourInts = std::array<int, 4>;  // (top, left, bottom, right) where it names sides

struct DetectionConfig {
  std::string model_name = "model-v8-1l.pt";
  int img_size = 640;
  double min_confidence = 0.5;
  double iou_thresh = 0.4;
  int min_side_len = 5;
  double max_area_percent = 0.1;
  int intra_op_num_threads = 0;
  int inter_op_num_threads = 0;
  std::string execution_mode = "SEQUENTIAL";

  static const std::vector<Field<DetectionConfig>>& fields();
};

struct ProcessingConfig {
  double crop_iou_thresh = 0.04;
  double crop_x_margin = 0.005;
  double crop_y_margin = 0.005;
  bool crop_split_lines_flag = true;
  Json crop_split_lines_params = Json{{"format_mode", "xywh%"}, {"xywh_flag", true}};
  bool keep_original_size = true;

  static const std::vector<Field<ProcessingConfig>>& fields();
};

struct TextGenConfig {
  std::string font_name = "CommonComic-Regular.otf";
  std::string symb_font_name = "seguisym.ttf";
  int initial_font_size = 15;
  Rgb text_color = {0, 0, 0};
  int stroke_width = 3;
  Rgb stroke_color = {255, 255, 255};
  double line_separation_mod = 0.8;
  double space_size_mod = 0.7;
  int character_spacing = -3;
  int small_font_cutoff = 10;
  int small_font_character_spacing = -2;
  double acceptable_aspect_ratio_difference = 0.6;
  int aspect_difference_cutoff = 1;
  double font_size_increment = 0.1;
  double min_bubble_size = 0.05;
  double max_width_oversize_percent = 1.0;
  bool draw_bubble_flag = false;
  Rgba bubble_fill = {255, 255, 255, 255};
  Rgba bubble_contour_fill = {0, 0, 0, 255};
  FourInts bubble_margins = {20, 0, 20, 0};
  bool margin_is_percent_flag = false;
  double w_mult = 1.0;
  double h_mult = 1.0;
  std::pair<double, double> crop_min_max = {0.1, 0.1};
  std::pair<int, int> inner_bubble_padding = {15, 25};
  double max_inner_percent = 0.35;
  double split_word_len_multiplier = 2.5;
  int min_split_chars = 14;
  bool disable_wavy_bubble_flag = true;
  double max_overlap_fill_thresh = 0.3;
  FourInts textbox_drawspace_margins = {10, 10, 10, 10};
  int big_font_cutoff = 200;
  // Japanese and traditional Chinese targets: text set in columns, right to
  // left, in boxes at least vertical_min_aspect times taller than wide.
  bool vertical_text = true;
  double vertical_min_aspect = 1.5;
  std::pair<int, int> blur_ksize = {0, 0};
  double scale_value = 1.0;
  double bloom_scaling = 7.0;
  double pixel_color_thresh = 0.2;
  double corner_lower_bound = 0.1;
  double fill_corner_radius = 0.3;

  static const std::vector<Field<TextGenConfig>>& fields();

  // A copy with every key of `overrides` that names a field set to its value;
  // other keys are ignored. Throws ConfigurationError for a value of the
  // wrong type.
  TextGenConfig with_overrides(const Json& overrides) const;

  // The path of the font named by a text field (`font_name` by default) in
  // Inpainting/fonts/ under the base directory.
  std::filesystem::path get_font_path(std::string_view field_name = "font_name") const;
  std::filesystem::path font_path() const { return get_font_path("font_name"); }
  std::filesystem::path symb_font_path() const { return get_font_path("symb_font_name"); }
};

struct InpaintConfig {
  std::pair<int, int> blur_ksize = {0, 0};
  double scale_value = 1.0;
  double bloom_scaling = 7.0;
  double pixel_color_thresh = 0.2;
  FourInts blur_margin_reduction = {2, 2, 2, 2};
  double corner_lower_bound = 0.15;
  double fill_corner_radius = 0.3;
  int dilation_kernel_size = 5;

  static const std::vector<Field<InpaintConfig>>& fields();
};

struct OCRConfig {
  std::string engine_type = "MangaOcrOrt";
  std::string ocr_server_url = "";
  int ocr_server_timeout = 30;
  std::string openrouter_api_key = "";
  std::string openrouter_model = "qwen/qwen3.5-flash-02-23";
  std::string openrouter_provider = "alibaba";
  int max_workers = 5;
  int ocr_image_max_dimension = 1024;
  int request_timeout = 10;
  bool batch_processing_enabled = true;
  int batch_chunk_size = 25;
  std::string batch_prompt_format = "json_array";
  int batch_max_retries = 2;
  int batch_timeout_per_image = 2;
  bool batch_fallback_on_parse_error = true;
  bool filter_long_text = true;
  int max_text_length = 200;
  double temperature = 0.1;
  double top_p = 0.9;
  double frequency_penalty = 0.0;

  static const std::vector<Field<OCRConfig>>& fields();
  Json to_dict() const { return fields_to_dict(*this); }
};

struct TranslationConfig {
  std::string engine_type = "OpenRouter";
  std::string openrouter_api_key = "";
  std::string openrouter_model = "google/gemini-3.1-flash-lite-preview";
  int max_workers = 10;
  double temperature = 0.1;
  double top_p = 0.9;

  static const std::vector<Field<TranslationConfig>>& fields();
  Json to_dict() const { return fields_to_dict(*this); }
};

struct ServerConfig {
  int port = 14266;

  static const std::vector<Field<ServerConfig>>& fields();
};

// The process-wide instances.
inline const DetectionConfig detection{};
inline const ProcessingConfig processing{};
inline const TextGenConfig text_gen{};
inline const InpaintConfig inpaint{};
inline const OCRConfig ocr{};
inline const TranslationConfig translation{};
inline const ServerConfig server{};

// Inpainting/fonts/ under the base directory (the parent of the folder that
// holds the executable).
std::filesystem::path fonts_dir();

namespace detail {
std::mutex& console_mutex();
template <typename... Args>
void print_line(const Args&... args) {
  std::lock_guard lock(console_mutex());
  bool first = true;
  ((std::cout << (first ? "" : " ") << args, first = false), ...);
  std::cout << '\n' << std::flush;
}
}  // namespace detail

// The pipeline's console lines on standard output: the arguments separated by
// single spaces. log_print under ENABLE_LOGS, debug_print under DEBUG_FLAG.
template <typename... Args>
void log_print(const Args&... args) {
  if constexpr (ENABLE_LOGS) detail::print_line(args...);
}
template <typename... Args>
void debug_print(const Args&... args) {
  if constexpr (DEBUG_FLAG) detail::print_line(args...);
}

// Creates the folder (and its missing parents) when needed; returns it.
std::filesystem::path setup_output_folder(const std::filesystem::path& folder);

}  // namespace pw::config
