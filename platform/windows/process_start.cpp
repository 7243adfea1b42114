/*
 * Makes the job and the attribute list a child's start needs, and reports the system's refusal as
 * an empty handle or a null list().
 */
#include "process_start.h"

#include "error.h"

namespace platform::windows {

UniqueHandle make_job(std::error_code& error) {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job.valid() || !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                                 &limits, sizeof limits)) {
    // Read before `job` goes out of scope, since closing its handle may change the last error.
    error = last_error();
    return {};
  }
  return job;
}

InheritedHandles::InheritedHandles(std::array<HANDLE, 3> handles) : handles_(handles) {
  // The first call fails by design and only stores the bytes one attribute needs in `size`.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  storage_ = std::make_unique<char[]>(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
  // Kept apart from `list_`: if the update below fails, `list_` stays null but the destructor must
  // still delete the list.
  initialised_ = true;
  // The list keeps a pointer to `handles_`, not a copy, so the array is a member and lives as long
  // as the list.
  if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                  sizeof handles_, nullptr, nullptr)) {
    list_ = list;
  }
}

InheritedHandles::~InheritedHandles() {
  if (initialised_) {
    ::DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()));
  }
}

}  // namespace platform::windows
