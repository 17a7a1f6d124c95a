// A fetched-results controller: runs one fetch request in one context and
// keeps its objects, grouped into sections by a key path (one section when
// there is none). It does not follow later changes of the context; call
// performFetch again to refresh.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"

namespace pf {

class FetchedResultsController;

// The controller's delegate; every member is optional.
class FetchedResultsControllerDelegate {
 public:
  virtual ~FetchedResultsControllerDelegate() = default;
  // Called around each performFetch that changes the results.
  virtual void controllerWillChangeContent(FetchedResultsController&) {}
  virtual void controllerDidChangeContent(FetchedResultsController&) {}
};

// One section: the objects that share a value of the section key path.
struct FetchedResultsSectionInfo {
  std::string name;        // the value's text ("" for the single section)
  std::string indexTitle;  // the name's first letter, capitalised
  std::vector<ManagedObjectPtr> objects;
  std::size_t numberOfObjects() const { return objects.size(); }
};

class FetchedResultsController final : public Object {
 public:
  // initWithFetchRequest:managedObjectContext:sectionNameKeyPath:cacheName:
  // ("" for no section key path / no cache).
  FetchedResultsController(FetchRequestPtr request, ManagedObjectContextPtr context,
                           std::string sectionNameKeyPath = "", std::string cacheName = "");
  std::string className() const override { return "NSFetchedResultsController"; }

  const FetchRequestPtr& fetchRequest() const { return request_; }
  const ManagedObjectContextPtr& managedObjectContext() const { return context_; }
  const std::string& sectionNameKeyPath() const { return sectionNameKeyPath_; }
  // Recorded; results are never cached across fetches.
  const std::string& cacheName() const { return cacheName_; }

  // Held weakly.
  std::shared_ptr<FetchedResultsControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<FetchedResultsControllerDelegate>& d) { delegate_ = d; }

  // Runs the request in the context (inside its performAndWait). With a section
  // key path the request's first sort key should be that key path, as on the
  // platform; sections follow the order of the results. False + error when the
  // fetch fails; the previous results are then kept.
  bool performFetch(ErrorPtr* error = nullptr);
  // The objects of the last fetch (empty before the first).
  std::vector<ManagedObjectPtr> fetchedObjects() const;
  std::vector<FetchedResultsSectionInfo> sections() const;
  // The object at (section, row), or null.
  ManagedObjectPtr objectAtIndexPath(std::size_t section, std::size_t row) const;

 private:
  FetchRequestPtr request_;
  ManagedObjectContextPtr context_;
  std::string sectionNameKeyPath_;
  std::string cacheName_;
  std::weak_ptr<FetchedResultsControllerDelegate> delegate_;
  mutable Mutex mutex_;
  std::vector<ManagedObjectPtr> objects_ PF_GUARDED_BY(mutex_);
  std::vector<FetchedResultsSectionInfo> sections_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf
