/*
 * Loads translated pages or a book's segment pairs into memory and gives their text out as
 * numbered blocks, each with an address and a hash. A load function fills either `pages_` or
 * `book_`, then calls index_blocks, which builds the reading order and the address map that the
 * lookups depend on. Readers go from address to position to block, and the block is built afresh
 * on each request. Setting a translation changes the loaded copy alone; writing it to disk is the
 * caller's task.
 */
#include "handlers/proofread_work.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/error_codes.hpp"
#include "core/natural_order.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "handlers/page_documents.hpp"
#include "manga/folder_images.hpp"
#include "volumes/volume_progress.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Its length is also what page_of cuts off a file name, so the folder scan takes only names that
// end with it.
constexpr std::string_view kDocumentSuffix = ".page.json";

// Reads one document and settles the page's name and original. A source path that does not resolve
// inside the workspace leaves `source` empty, and the page is then named after its document file.
ProofPage page_of(const fs::path& document_file, const fs::path& workspace_root,
                  const fs::path& resolved_files) {
  ProofPage page{.document_file = document_file,
                 .document = read_page_document_file(document_file)};
  const std::string& source = page.document.source_path;
  if (!source.empty()) {
    const ContainedPath resolved = resolve_within(workspace_root, source, resolved_files);
    if (resolved.path && resolved.inside) page.source = *resolved.path;
  }
  if (!page.source.empty()) {
    page.name = page.source.filename().string();
  } else {
    // Relies on the name ending in the suffix: "p01.png.page.json" gives "p01.png".
    const std::string file = document_file.filename().string();
    page.name = file.substr(0, file.size() - kDocumentSuffix.size());
  }
  return page;
}

}  // namespace

ProofreadWork ProofreadWork::load(const fs::path& path, const fs::path& workspace_root,
                                  const fs::path& resolved_files) {
  ProofreadWork work;
  work.path_ = path;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    // The error_code forms keep a folder that cannot be listed from throwing; the loop just ends,
    // and an empty result becomes not_found below.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.ends_with(kDocumentSuffix) || !it->is_regular_file(ec)) continue;
      // One broken document costs only its own page; the rest of the folder still loads.
      try {
        work.pages_.push_back(page_of(it->path(), workspace_root, resolved_files));
      } catch (const std::exception& e) {
        spdlog::warn("A page document that cannot be read is left out: {}: {}", it->path().string(),
                     e.what());
      }
    }
    // Directory order is unspecified, so the pages are sorted to give a stable reading order, with
    // p2 before p10.
    std::sort(work.pages_.begin(), work.pages_.end(), [](const ProofPage& a, const ProofPage& b) {
      return natural_sort_key(a.name) < natural_sort_key(b.name);
    });
    if (work.pages_.empty())
      throw CodedError(ErrorCode::not_found, "No translated pages in this folder");
  } else if (has_extension_in(path, {".epub"})) {
    work.book_ = read_segment_pairs(path);
    if (!work.book_) throw CodedError(ErrorCode::not_found, "No translation of this book found");
  } else if (has_extension_in(path, IMAGE_EXTENSIONS)) {
    const std::optional<fs::path> document = page_document_file_of(path);
    if (!document)
      throw CodedError(ErrorCode::not_found,
                       "This page has no page document yet: translate it first");
    work.pages_.push_back(page_of(*document, workspace_root, resolved_files));
    // The caller named the image itself, so it stands in when the document gives no usable
    // original. The name was already set by page_of and stays as it is.
    if (work.pages_.back().source.empty()) work.pages_.back().source = path;
  } else {
    throw CodedError(ErrorCode::unsupported_type,
                     "A script is made of a page, a folder of pages or an EPUB book");
  }
  work.index_blocks();
  return work;
}

ProofreadWork ProofreadWork::load_volume(const fs::path& volume,
                                         const std::vector<std::string>& page_names) {
  ProofreadWork work;
  work.path_ = volume;
  work.volume_ = true;
  const std::optional<VolumeProgress> progress = VolumeProgress::find(volume, page_names.size());
  if (progress) {
    // Skipped pages make positions in `pages_` differ from those in the volume: with entries 0 and
    // 2 translated, `pages_[1]` has `volume_index` 2. Saving needs that index to find the page
    // again.
    for (std::size_t i = 0; i < page_names.size(); ++i) {
      if (progress->status(i) != VolumePageStatus::translated) continue;
      std::error_code ec;
      const fs::path document = progress->page_document_file(i);
      if (!fs::is_regular_file(document, ec)) continue;
      try {
        work.pages_.push_back(ProofPage{.name = page_names[i],
                                        .document_file = document,
                                        .document = read_page_document_file(document),
                                        .volume_index = i});
      } catch (const std::exception& e) {
        spdlog::warn("A page document that cannot be read is left out: {}: {}", document.string(),
                     e.what());
      }
    }
  }
  if (work.pages_.empty())
    throw CodedError(ErrorCode::not_found, "This volume has no translated pages yet");
  work.index_blocks();
  return work;
}

// Must run after the pages or the book are loaded and before any lookup. Places are positions, not
// pointers, and they hold as long as no page or block is added, removed or moved.
void ProofreadWork::index_blocks() {
  order_.clear();
  by_address_.clear();
  if (book_) {
    for (std::size_t i = 0; i < book_->translated.size(); ++i) order_.push_back({0, i});
  } else {
    for (std::size_t p = 0; p < pages_.size(); ++p)
      for (std::size_t b = 0; b < pages_[p].document.blocks.size(); ++b) order_.push_back({p, b});
  }
  // emplace keeps the first entry, so if two blocks share an address, it leads to the earlier one.
  for (std::size_t i = 0; i < order_.size(); ++i)
    by_address_.emplace(block_at(order_[i]).address(), i);
}

// Block numbers start at 1, so index 0 is block 1. The hash is taken from the present text, and
// therefore changes after set_translation.
ScriptBlock ProofreadWork::block_at(const Place& place) const {
  ScriptBlock block;
  if (book_) {
    block.block = static_cast<long long>(place.index) + 1;
    block.source = book_->segments[place.index];
    block.translation = book_->translated[place.index];
  } else {
    const ProofPage& page = pages_[place.page];
    const PageBlock& text = page.document.blocks[place.index];
    block.page = page.name;
    block.block = static_cast<long long>(place.index) + 1;
    block.source = text.text;
    block.translation = text.translation;
  }
  block.hash = script_hash(block.source, block.translation);
  return block;
}

std::vector<ScriptBlock> ProofreadWork::blocks() const {
  std::vector<ScriptBlock> blocks;
  blocks.reserve(order_.size());
  for (const Place& place : order_) blocks.push_back(block_at(place));
  return blocks;
}

std::optional<ScriptBlock> ProofreadWork::find(const std::string& address) const {
  const auto it = by_address_.find(address);
  if (it == by_address_.end()) return std::nullopt;
  return block_at(order_[it->second]);
}

// An unknown address throws std::out_of_range from `at`. For pages the `changed` mark tells saving
// which ones to write; a book has no such mark and is saved whole.
void ProofreadWork::set_translation(const std::string& address, const std::string& translation) {
  const Place& place = order_.at(by_address_.at(address));
  if (book_) {
    book_->translated[place.index] = translation;
    return;
  }
  pages_[place.page].document.blocks[place.index].translation = translation;
  pages_[place.page].changed = true;
}

fs::path ProofreadWork::folder() const {
  std::error_code ec;
  return fs::is_directory(path_, ec) ? path_ : path_.parent_path();
}

}  // namespace pw
