#pragma once
// Journal: the local transactions on disk (their RLP encodings one after another), so that a
// restart keeps them. New ones are appended; Rotate rewrites the file with what the pool still
// holds, through a temporary file renamed over the old one.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ethlib/common/error.h"
#include "ethlib/core/types/transaction.h"

namespace eth::txpool {

class Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  ~Journal() { Close(); }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Load hands every stored transaction to add and logs how many loaded and how many add
  // refused. A damaged tail ends the reading; what came before it is kept. No file is no error.
  Status Load(const std::function<bool(const Transaction&)>& add);
  // Insert appends one transaction; it fails while no file is open (before the first Rotate).
  Status Insert(const Transaction& tx);
  // Rotate replaces the file with txs and keeps it open for appending.
  Status Rotate(const std::vector<Transaction>& txs);
  void Close();
  // Active: open for appending (after the first Rotate, until Close).
  bool Active() const { return writer_ != nullptr; }

 private:
  std::string path_;
  std::FILE* writer_ = nullptr;
};

}  // namespace eth::txpool
