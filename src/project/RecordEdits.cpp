/*
 * Turns edits of a record's tags, read-only mark and comments into storage updates and applies the
 * answers to the record. The setters share edit, which builds the update and passes it to send;
 * there a local project stores it at once, while a server project's update goes through the
 * request queue. For server projects m_sent remembers the last value sent for each record and
 * field, so that a new edit is compared with what is on its way and not only with what the record
 * shows.
 */
#include "project/RecordEdits.h"

#include "dataset/DataDescriptor.h"
#include "dataset/DataDescriptorEdit.h"
#include "dataset/ProjectContext.h"
#include "dataset/TagSystem.h"
#include "dataset/TagValues.h"
#include "network/Network.h"

#include <functional>
#include <utility>

namespace Quarvex {

RecordEdits::RecordEdits()
    : m_requests(std::make_unique<SerialRequests>())
{
}

RecordEdits::~RecordEdits() = default;

template <typename T, typename Same, typename MakeRequest, typename TakeAnswer>
void RecordEdits::edit(DataDescriptor &record, const Key &key, const T &shown, T value, Same same,
                       MakeRequest request, TakeAnswer finish)
{
    // Another value already sent and not yet shown by the record is what this edit changes.
    bool evenIfUnchanged = false;
    // Suppose the record shows false and true has been sent. Setting true again returns, as that
    // value is already on its way. Setting false again looks unchanged against the record, so the
    // update is forced; otherwise the earlier true would win.
    if (const auto sent = m_sent.find(key); sent != m_sent.end()) {
        const T &last = std::any_cast<const T &>(sent->second.value);
        if (same(last, shown))
            m_sent.erase(sent);  // the record has followed: it is the reference again
        else if (same(last, value))
            return;
        else
            evenIfUnchanged = true;
    }
    ProjectStorage::RecordUpdate update = request(value, evenIfUnchanged);
    // A locked or unknown tag, or an unchanged value: nothing to store.
    if (!update)
        return;
    uint64_t sequence = 0;
    if (record.project().isRemoteProject()) {
        // The number tells a later edit of the same key from an earlier one. If edits 5 and 6 are
        // both under way and 5 is refused, the entry carries 6 and stays. Local edits keep 0 and
        // leave m_sent alone.
        sequence = ++m_sequence;
        m_sent[key] = Sent{value, sequence};
    }
    send(record, std::move(update),
         [this, key, sequence, value = std::move(value),
          finish = std::move(finish)](DataDescriptor *edited, const Answer &answer) {
             // A refused value is not on its way any more.
             if (!answer && sequence)
                 if (const auto sent = m_sent.find(key);
                     sent != m_sent.end() && sent->second.sequence == sequence)
                     m_sent.erase(sent);
             // The record can be gone by the time the answer arrives; the answer is then dropped.
             if (edited)
                 finish(*edited, value, answer);
         });
}

void RecordEdits::setTag(DataDescriptor &record, uint64_t index, TagValue value)
{
    const std::vector<TagType> &types = record.project().tagSystem().tagTypes();
    // Guards the access to types[index] below; an index past the last tag type is ignored.
    if (index >= types.size())
        return;
    const TagType::Kind kind = types[index].kind;
    bool ok = false;
    const TagValue shown = record.tags().getTag(index, &ok);
    // A tag that could not be read counts as a default TagValue. The request function may hold a
    // reference to the record because edit calls it before returning; the finishing function can
    // run later and is handed the record instead.
    edit(
        record, Key{record.identifier(), int(ProjectStorage::RecordField::Tags), index},
        ok ? shown : TagValue(), std::move(value),
        [kind](const TagValue &a, const TagValue &b) { return TagValues::sameValue(kind, a, b); },
        [&record, index](const TagValue &sent, bool evenIfUnchanged) {
            return DataDescriptor::Edit::tag(index, sent).request(record, evenIfUnchanged);
        },
        [index](DataDescriptor &edited, const TagValue &stored, const Answer &answer) {
            DataDescriptor::Edit::tag(index, stored).finish(edited, answer);
        });
}

void RecordEdits::setReadOnly(DataDescriptor &record, bool readonly)
{
    edit(
        record, Key{record.identifier(), int(ProjectStorage::RecordField::ReadOnly), 0},
        record.readonly(), readonly, std::equal_to<bool>(),
        [&record](bool sent, bool evenIfUnchanged) {
            return DataDescriptor::Edit::readOnly(sent).request(record, evenIfUnchanged);
        },
        [](DataDescriptor &edited, bool stored, const Answer &answer) {
            DataDescriptor::Edit::readOnly(stored).finish(edited, answer);
        });
}

void RecordEdits::setComments(DataDescriptor &record, const QString &comments)
{
    // Being constexpr, it can be used inside the lambdas without a capture.
    constexpr ProjectStorage::RecordField field = ProjectStorage::RecordField::Comments;
    edit(
        record, Key{record.identifier(), int(field), 0}, record.comments(), comments,
        std::equal_to<QString>(),
        [&record](const QString &sent, bool evenIfUnchanged) {
            return DataDescriptor::Edit::text(field, sent).request(record, evenIfUnchanged);
        },
        [](DataDescriptor &edited, const QString &stored, const Answer &answer) {
            DataDescriptor::Edit::text(field, stored).finish(edited, answer);
        });
}

std::shared_ptr<Progress::Task> RecordEdits::send(DataDescriptor &record,
                                                  ProjectStorage::RecordUpdate request,
                                                  Finish finish, SerialRequests::OnEnd onEnd)
{
    const ProjectContext &project = record.project();
    if (!project.isRemoteProject()) {
        // A project folder keeps its records in the project file: nothing to wait for.
        finish(&record, request(nullptr));
        // The update has been stored and finish has run by now. There is no task to return, and
        // onEnd is not called on this path.
        return nullptr;
    }
    // The owner keeps the project alive while it holds this queue.
    const ProjectContext *context = &project;
    // The record is looked up again by identifier when the answer comes, because a reference kept
    // until then could outlive the record.
    return m_requests->post<Answer>(
        [request = std::move(request)](Progress::Task &task) {
            const Network::TransferHandleScope transfers;
            return request(&task);
        },
        [context, identifier = record.identifier(), finish = std::move(finish)](Answer answer) {
            finish(context->findDescriptorFromID(identifier), answer);
        },
        onEnd);
}

bool RecordEdits::busy() const
{
    return m_requests->busy();
}

}  // namespace Quarvex
