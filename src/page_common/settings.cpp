/*
 * Builds for each settings record a table that ties field names to getters and setters, and
 * implements the operations that rest on it. PW_FIELD makes an entry from a member, and `fields()`
 * keeps the finished table for find_field and fields_to_dict to walk.
 * TextGenConfig::with_overrides sends JSON values through the setters into a copy, while
 * get_font_path reads a file name through a getter and joins it to the installed fonts folder. The
 * remaining functions supply that folder, the console lock and output folders.
 */
#include "page_common/settings.hpp"

#include "core/layout.hpp"
#include "page_common/errors.hpp"

namespace pw::config {

// #name makes the member's own name the JSON key, so renaming a member also renames the key that
// overrides use. PW_FIELD(R, img_size) becomes field("img_size", &R::img_size), from which T is
// deduced as int.
#define PW_FIELD(Record, name) field(#name, &Record::name)

// The entries hold member pointers and take the record as an argument, so one table serves
// `detection` and any copy of it.
const std::vector<Field<DetectionConfig>>& DetectionConfig::fields() {
  using R = DetectionConfig;
  // A local static is built on the first call, once even when threads race for it. A member left
  // out of the list still compiles but stays unknown to find_field and fields_to_dict.
  static const std::vector<Field<R>> table{
      PW_FIELD(R, model_name),           PW_FIELD(R, img_size),
      PW_FIELD(R, min_confidence),       PW_FIELD(R, iou_thresh),
      PW_FIELD(R, min_side_len),         PW_FIELD(R, max_area_percent),
      PW_FIELD(R, intra_op_num_threads), PW_FIELD(R, inter_op_num_threads),
      PW_FIELD(R, execution_mode)};
  return table;
}

const std::vector<Field<ProcessingConfig>>& ProcessingConfig::fields() {
  using R = ProcessingConfig;
  // crop_split_lines_params is itself Json, so its setter takes a value of any shape where the
  // typed fields would throw.
  static const std::vector<Field<R>> table{
      PW_FIELD(R, crop_iou_thresh),         PW_FIELD(R, crop_x_margin),
      PW_FIELD(R, crop_y_margin),           PW_FIELD(R, crop_split_lines_flag),
      PW_FIELD(R, crop_split_lines_params), PW_FIELD(R, keep_original_size)};
  return table;
}

const std::vector<Field<TextGenConfig>>& TextGenConfig::fields() {
  using R = TextGenConfig;
  // Decides which override keys have an effect. find_field compares exact, case-sensitive names
  // and returns the first match, so names must stay unique.
  static const std::vector<Field<R>> table{PW_FIELD(R, font_name),
                                           PW_FIELD(R, symb_font_name),
                                           PW_FIELD(R, initial_font_size),
                                           PW_FIELD(R, text_color),
                                           PW_FIELD(R, stroke_width),
                                           PW_FIELD(R, stroke_color),
                                           PW_FIELD(R, line_separation_mod),
                                           PW_FIELD(R, space_size_mod),
                                           PW_FIELD(R, character_spacing),
                                           PW_FIELD(R, small_font_cutoff),
                                           PW_FIELD(R, small_font_character_spacing),
                                           PW_FIELD(R, acceptable_aspect_ratio_difference),
                                           PW_FIELD(R, aspect_difference_cutoff),
                                           PW_FIELD(R, font_size_increment),
                                           PW_FIELD(R, min_bubble_size),
                                           PW_FIELD(R, max_width_oversize_percent),
                                           PW_FIELD(R, draw_bubble_flag),
                                           PW_FIELD(R, bubble_fill),
                                           PW_FIELD(R, bubble_contour_fill),
                                           PW_FIELD(R, bubble_margins),
                                           PW_FIELD(R, margin_is_percent_flag),
                                           PW_FIELD(R, w_mult),
                                           PW_FIELD(R, h_mult),
                                           PW_FIELD(R, crop_min_max),
                                           PW_FIELD(R, inner_bubble_padding),
                                           PW_FIELD(R, max_inner_percent),
                                           PW_FIELD(R, split_word_len_multiplier),
                                           PW_FIELD(R, min_split_chars),
                                           PW_FIELD(R, disable_wavy_bubble_flag),
                                           PW_FIELD(R, max_overlap_fill_thresh),
                                           PW_FIELD(R, textbox_drawspace_margins),
                                           PW_FIELD(R, big_font_cutoff),
                                           PW_FIELD(R, vertical_text),
                                           PW_FIELD(R, vertical_min_aspect),
                                           PW_FIELD(R, blur_ksize),
                                           PW_FIELD(R, scale_value),
                                           PW_FIELD(R, bloom_scaling),
                                           PW_FIELD(R, pixel_color_thresh),
                                           PW_FIELD(R, corner_lower_bound),
                                           PW_FIELD(R, fill_corner_radius)};
  return table;
}

const std::vector<Field<InpaintConfig>>& InpaintConfig::fields() {
  using R = InpaintConfig;
  // Names such as corner_lower_bound also stand in TextGenConfig's table, but the records are
  // separate: the default is 0.15 here and 0.1 there, and a text override does not reach this one.
  static const std::vector<Field<R>> table{PW_FIELD(R, blur_ksize),
                                           PW_FIELD(R, scale_value),
                                           PW_FIELD(R, bloom_scaling),
                                           PW_FIELD(R, pixel_color_thresh),
                                           PW_FIELD(R, blur_margin_reduction),
                                           PW_FIELD(R, corner_lower_bound),
                                           PW_FIELD(R, fill_corner_radius),
                                           PW_FIELD(R, dilation_kernel_size)};
  return table;
}

const std::vector<Field<OCRConfig>>& OCRConfig::fields() {
  using R = OCRConfig;
  // to_dict() is made from this list, so an entry added here also appears in that map.
  static const std::vector<Field<R>> table{PW_FIELD(R, engine_type),
                                           PW_FIELD(R, ocr_server_url),
                                           PW_FIELD(R, ocr_server_timeout),
                                           PW_FIELD(R, openrouter_api_key),
                                           PW_FIELD(R, openrouter_model),
                                           PW_FIELD(R, openrouter_provider),
                                           PW_FIELD(R, max_workers),
                                           PW_FIELD(R, ocr_image_max_dimension),
                                           PW_FIELD(R, request_timeout),
                                           PW_FIELD(R, batch_processing_enabled),
                                           PW_FIELD(R, batch_chunk_size),
                                           PW_FIELD(R, batch_prompt_format),
                                           PW_FIELD(R, batch_max_retries),
                                           PW_FIELD(R, batch_timeout_per_image),
                                           PW_FIELD(R, batch_fallback_on_parse_error),
                                           PW_FIELD(R, filter_long_text),
                                           PW_FIELD(R, max_text_length),
                                           PW_FIELD(R, temperature),
                                           PW_FIELD(R, top_p),
                                           PW_FIELD(R, frequency_penalty)};
  return table;
}

const std::vector<Field<TranslationConfig>>& TranslationConfig::fields() {
  using R = TranslationConfig;
  // Each entry binds to this record's own member even where OCRConfig has the same name:
  // max_workers is 10 here and 5 there.
  static const std::vector<Field<R>> table{
      PW_FIELD(R, engine_type), PW_FIELD(R, openrouter_api_key), PW_FIELD(R, openrouter_model),
      PW_FIELD(R, max_workers), PW_FIELD(R, temperature),        PW_FIELD(R, top_p)};
  return table;
}

const std::vector<Field<ServerConfig>>& ServerConfig::fields() {
  // A single field still gets a table, so that the templates built on Record::fields() accept this
  // record.
  static const std::vector<Field<ServerConfig>> table{PW_FIELD(ServerConfig, port)};
  return table;
}

#undef PW_FIELD

TextGenConfig TextGenConfig::with_overrides(const Json& overrides) const {
  // Changing a local copy means that a throw part-way leaves this object as it was.
  TextGenConfig copy = *this;
  // null, an array or a bare value counts as no overrides.
  if (!overrides.is_object()) return copy;
  for (const auto& [key, value] : overrides.items()) {
    const Field<TextGenConfig>* f = find_field<TextGenConfig>(key);
    if (!f) continue;
    try {
      // get<T>() converts between numbers but not from text: for stroke_width, 12.7 becomes 12
      // while "12" throws. A text_color of only two numbers throws as well. Only the type is
      // tested, not the range.
      f->set(copy, value);
    } catch (const Json::exception&) {
      // Names the field, which the JSON library's exception does not. dump() writes JSON, so a
      // text value keeps its quotes in the message.
      throw ConfigurationError("Invalid value for text setting '" + key + "': " + value.dump(),
                               "settings", Json{{"field", key}, {"value", value}});
    }
  }
  return copy;
}

std::filesystem::path TextGenConfig::get_font_path(std::string_view field_name) const {
  const Field<TextGenConfig>* f = find_field<TextGenConfig>(field_name);
  // An unknown name gives a null Json and so fails the same test as a field of another type, such
  // as initial_font_size. Only font_name and symb_font_name are strings in this record.
  const Json name = f ? f->get(*this) : Json();
  if (!name.is_string())
    throw ConfigurationError("'" + std::string(field_name) + "' is not a font setting");
  // The path is only put together; whether the file exists is not looked at.
  return fonts_dir() / name.get<std::string>();
}

std::filesystem::path fonts_dir() {
  return installed_layout().fonts_dir;
}

namespace detail {
// Kept out of the header's template so that every print_line instantiation locks the same mutex.
// It is not recursive: an argument whose output operator itself logs would lock it twice.
std::mutex& console_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace detail

std::filesystem::path setup_output_folder(const std::filesystem::path& folder) {
  // A folder that already exists is no error; one that cannot be created throws filesystem_error.
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace pw::config
