#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "documents/proofreading_script.hpp"
#include "handlers/book_pairs.hpp"
#include "page/page_document.hpp"

namespace pw {

// One translated page as proofreading sees it.
struct ProofPage {
  std::string name{};                     // the page in addresses: its original's file name
  std::filesystem::path source{};         // the original page
  std::filesystem::path document_file{};  // its .page.json
  PageDocument document{};
  std::optional<std::size_t> volume_index{};  // a volume's page: its place in the volume
  bool changed = false;                       // a translation was set since loading
};

// A translated work: the pages of a page image or a folder, or a book's
// segments; its blocks by address, and their translations changed in place.
// Blocking (reads files); no connections.
class ProofreadWork {
 public:
  // What `path` names: an EPUB book (its progress file or outputs), a page
  // image, or a folder whose page documents lie directly in it. Throws
  // CodedError: not_found when nothing there is translated yet.
  static ProofreadWork load(const std::filesystem::path& path,
                            const std::filesystem::path& workspace_root,
                            const std::filesystem::path& resolved_files);
  // A volume's finished pages (their documents in its work folder), named
  // by their entries in the volume (`page_names`, in reading order).
  static ProofreadWork load_volume(const std::filesystem::path& volume,
                                   const std::vector<std::string>& page_names);

  bool is_book() const { return book_.has_value(); }
  bool is_volume() const { return volume_; }
  const std::filesystem::path& path() const { return path_; }
  // Every block in order, with the hash of what it holds now.
  std::vector<ScriptBlock> blocks() const;
  // The block at an address ("p01.png #3", "#12"), or nullopt.
  std::optional<ScriptBlock> find(const std::string& address) const;
  // Sets a block's translation; the address must be one of blocks().
  void set_translation(const std::string& address, const std::string& translation);

  std::vector<ProofPage>& pages() { return pages_; }
  // The book's state (is_book() only).
  BookPairs& book() { return *book_; }
  // The folder whose glossary a block's text is translated with.
  std::filesystem::path folder() const;
  // The engine, languages of the work's pages (empty for a book).
  const PageDocument* first_page() const { return pages_.empty() ? nullptr : &pages_[0].document; }

 private:
  struct Place {
    std::size_t page = 0;   // in pages_ (0 for a book)
    std::size_t index = 0;  // block of the page, or segment of the book
  };
  void index_blocks();
  ScriptBlock block_at(const Place& place) const;

  std::filesystem::path path_;
  std::vector<ProofPage> pages_;
  std::optional<BookPairs> book_;
  bool volume_ = false;
  std::vector<Place> order_;
  std::unordered_map<std::string, std::size_t> by_address_;  // into order_
};

}  // namespace pw
