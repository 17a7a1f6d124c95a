/*
 * Runs a stored fetch request in its context, cuts the result into sections and keeps both lists
 * for later reads. performFetch builds the new lists in locals and moves them in under mutex_,
 * between the two delegate calls, so a failed fetch leaves the old lists untouched. The readers
 * take the same lock and return copies, which stay valid when a later fetch replaces the lists.
 */
#include "platform/coredata/FetchedResultsController.h"

#include <cctype>

#include "platform/coredata/internal/CoreDataInternal.h"

namespace pf {

FetchedResultsController::FetchedResultsController(FetchRequestPtr request,
                                                   ManagedObjectContextPtr context,
                                                   std::string sectionNameKeyPath,
                                                   std::string cacheName)
    : request_(std::move(request)),
      context_(std::move(context)),
      sectionNameKeyPath_(std::move(sectionNameKeyPath)),
      cacheName_(std::move(cacheName)) {}

bool FetchedResultsController::performFetch(ErrorPtr* error) {
  if (!request_ || !context_) {
    if (error) {
      *error = coredata::makeError(CoreDataError::CoreData,
                                   "A fetched-results controller needs a request and a context.");
    }
    return false;
  }
  std::optional<std::vector<ManagedObjectPtr>> results;
  ErrorPtr err;
  context_->performAndWait([&] { results = context_->fetchObjects(*request_, &err); });
  if (!results) {
    if (error) *error = err;
    return false;
  }
  std::vector<FetchedResultsSectionInfo> sections;
  if (sectionNameKeyPath_.empty()) {
    sections.push_back(FetchedResultsSectionInfo{"", "", *results});
  } else {
    for (const auto& o : *results) {
      Value v = o->valueForKeyPath(sectionNameKeyPath_);
      std::string name = v.isString() ? v.string() : (v.isNilOrNull() ? "" : v.description());
      // The name is compared with the last section alone, so a section is a run of equal
      // neighbours: the names A, A, B, A give three sections, the last again named A.
      if (sections.empty() || sections.back().name != name) {
        std::string title;
        if (!name.empty()) {
          title = name.substr(0, 1);
          title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
        }
        sections.push_back(FetchedResultsSectionInfo{name, title, {}});
      }
      sections.back().objects.push_back(o);
    }
  }
  auto delegate = delegate_.lock();
  // Both delegate calls are made without holding mutex_, since a delegate may well call
  // fetchedObjects() or sections(). During this call they still return the old lists, during the
  // later one the new.
  if (delegate) delegate->controllerWillChangeContent(*this);
  {
    pf::MutexLock g(mutex_);
    objects_ = std::move(*results);
    sections_ = std::move(sections);
  }
  if (delegate) delegate->controllerDidChangeContent(*this);
  return true;
}

std::vector<ManagedObjectPtr> FetchedResultsController::fetchedObjects() const {
  pf::MutexLock g(mutex_);
  return objects_;
}

std::vector<FetchedResultsSectionInfo> FetchedResultsController::sections() const {
  pf::MutexLock g(mutex_);
  return sections_;
}

ManagedObjectPtr FetchedResultsController::objectAtIndexPath(std::size_t section,
                                                             std::size_t row) const {
  pf::MutexLock g(mutex_);
  // The section is tested first because sections_[section] may be indexed only once it is known to
  // be in range.
  if (section >= sections_.size() || row >= sections_[section].objects.size()) return nullptr;
  return sections_[section].objects[row];
}

}  // namespace pf
