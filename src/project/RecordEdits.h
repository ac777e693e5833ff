#pragma once

#include "common/SerialRequests.h"
#include "dataset/ProjectStorage.h"
#include "dataset/TagValue.h"

#include <Quarvex/Core/Error.h>
#include <Quarvex/Core/Progress.h>

#include <QString>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace Quarvex {

class DataDescriptor;

/// Edits of dataset records made by one page or tool, stored where the records are kept without
/// the owner's thread waiting for a server. A server project's requests run on a worker one
/// after another in the order the edits were made, so a later edit is never overtaken by an
/// earlier one, and each answer reaches the record on the owner's thread (the record, looked up
/// again by its identifier). A project folder's record
/// takes the edit at once. Failures are logged by the storage as before. Destroying the queue
/// waits for the edits already made (the user expects them on the server) and hands no answer
/// over. A server's record shows an edit only once the server announces it, so a value is
/// compared with the last one sent for that field while the record has not followed it yet:
/// ticking a tag and unticking it at once sends both. Owner's thread only.
class RecordEdits
{
public:
    using Answer = Utils::Expected<ProjectStorage::RecordEdit, Error>;
    /// The record's half of an edit, with the answer of its request; `record` is null when the
    /// record has left the project meanwhile.
    using Finish = std::function<void(DataDescriptor *record, const Answer &answer)>;

    RecordEdits();
    ~RecordEdits();
    RecordEdits(const RecordEdits &) = delete;
    RecordEdits &operator=(const RecordEdits &) = delete;

    /// DataDescriptor::requestTagChange(), requestReadOnlyChange() and requestCommentsChange(),
    /// with a server's request sent from the worker.
    void setTag(DataDescriptor &record, uint64_t index, TagValue value);
    void setReadOnly(DataDescriptor &record, bool readonly);
    void setComments(DataDescriptor &record, const QString &comments);

    /// Stores `request` (prepared by the record; must not be empty) and hands the answer to
    /// `finish`. A server's request is queued behind the edits made before; the returned task
    /// cancels it (the answer is then dropped). A project folder's edit is stored and finished
    /// before this returns, and the task is null.
    std::shared_ptr<Progress::Task>
    send(DataDescriptor &record, ProjectStorage::RecordUpdate request, Finish finish,
         SerialRequests::OnEnd onEnd = SerialRequests::OnEnd::Finish);

    /// Whether a request is queued or running.
    bool busy() const;

private:
    /// A field of one record: (identifier, field, tag index; 0 unless a tag).
    using Key = std::tuple<QString, int, uint64_t>;
    /// The last value sent for a field of a server's record, until the record shows it or the
    /// request failed; `sequence` tells that send from a later one.
    struct Sent
    {
        std::any value;
        uint64_t sequence = 0;
    };
    /// Sends `value` for the field `key` of `record`, which shows `shown` (compared by `same`):
    /// skipped when it is the last value sent, asked for even if the record shows it when another
    /// value is on its way. `request(value, evenIfUnchanged)` prepares the record's request,
    /// `finish` takes the answer on this thread.
    template <typename T, typename Same, typename MakeRequest, typename TakeAnswer>
    void edit(DataDescriptor &record, const Key &key, const T &shown, T value, Same same,
              MakeRequest request, TakeAnswer finish);

    std::unique_ptr<SerialRequests> m_requests;
    std::map<Key, Sent> m_sent;
    uint64_t m_sequence = 0;
};

}  // namespace Quarvex
