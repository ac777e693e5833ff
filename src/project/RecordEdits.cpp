#include "project/RecordEdits.h"

#include "dataset/DataDescriptor.h"
#include "dataset/ProjectContext.h"
#include "dataset/TagValues.h"
#include "network/Network.h"

#include <utility>

namespace Quarvex {

RecordEdits::RecordEdits()
    : m_requests(std::make_unique<SerialRequests>())
{
}

RecordEdits::~RecordEdits() = default;

template <typename T, typename Same>
RecordEdits::Decision RecordEdits::decide(const Key &key, const T &shown, const T &value, Same same)
{
    const auto sent = m_sent.find(key);
    if (sent == m_sent.end())
        return Decision::Compare;
    const T &last = std::any_cast<const T &>(sent->second.value);
    if (same(last, shown)) {
        // The record has followed what was sent: it is the reference again.
        m_sent.erase(sent);
        return Decision::Compare;
    }
    return same(last, value) ? Decision::Skip : Decision::Send;
}

uint64_t RecordEdits::remember(const Key &key, std::any value)
{
    m_sent[key] = Sent{std::move(value), ++m_sequence};
    return m_sequence;
}

void RecordEdits::forget(const Key &key, uint64_t sequence)
{
    const auto sent = m_sent.find(key);
    if (sent != m_sent.end() && sent->second.sequence == sequence)
        m_sent.erase(sent);
}

void RecordEdits::setTag(DataDescriptor &record, uint64_t index, TagValue value)
{
    const std::vector<TagType> &types = record.project().tagSystem().tagTypes();
    if (index >= types.size())
        return;
    const TagType::Kind kind = types[index].kind;
    const Key key{record.identifier(), int(ProjectStorage::RecordField::Tags), index};
    bool ok = false;
    const TagValue shown = record.tags().getTag(index, &ok);
    const Decision decision
        = decide(key, ok ? shown : TagValue(), value, [kind](const TagValue &a, const TagValue &b) {
              return TagValues::sameValue(kind, a, b);
          });
    if (decision == Decision::Skip)
        return;
    ProjectStorage::RecordUpdate request
        = record.tagEditRequest(index, value, decision == Decision::Send);
    // A locked or unknown tag, or an unchanged value: nothing to store.
    if (!request)
        return;
    const bool remote = record.project().isRemoteProject();
    const uint64_t sequence = remote ? remember(key, value) : 0;
    send(record, std::move(request),
         [this, key, sequence, index, value = std::move(value)](DataDescriptor *edited,
                                                                const Answer &answer) {
             if (!answer && sequence)
                 forget(key, sequence);
             if (edited)
                 edited->finishTagEdit(index, value, answer);
         });
}

void RecordEdits::setReadOnly(DataDescriptor &record, bool readonly)
{
    const Key key{record.identifier(), int(ProjectStorage::RecordField::ReadOnly), 0};
    const Decision decision
        = decide(key, record.readonly(), readonly, [](bool a, bool b) { return a == b; });
    if (decision == Decision::Skip)
        return;
    ProjectStorage::RecordUpdate request
        = record.readOnlyEditRequest(readonly, decision == Decision::Send);
    if (!request)
        return;
    const uint64_t sequence = record.project().isRemoteProject() ? remember(key, readonly) : 0;
    send(record, std::move(request),
         [this, key, sequence, readonly](DataDescriptor *edited, const Answer &answer) {
             if (!answer && sequence)
                 forget(key, sequence);
             if (edited)
                 edited->finishReadOnlyEdit(readonly, answer);
         });
}

void RecordEdits::setComments(DataDescriptor &record, const QString &comments)
{
    const Key key{record.identifier(), int(ProjectStorage::RecordField::Comments), 0};
    const Decision decision = decide(key, record.comments(), comments,
                                     [](const QString &a, const QString &b) { return a == b; });
    if (decision == Decision::Skip)
        return;
    ProjectStorage::RecordUpdate request = record.textEditRequest(
        ProjectStorage::RecordField::Comments, comments, decision == Decision::Send);
    if (!request)
        return;
    const uint64_t sequence = record.project().isRemoteProject() ? remember(key, comments) : 0;
    send(record, std::move(request),
         [this, key, sequence, comments](DataDescriptor *edited, const Answer &answer) {
             if (!answer && sequence)
                 forget(key, sequence);
             if (edited)
                 edited->finishTextEdit(ProjectStorage::RecordField::Comments, comments, answer);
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
        return nullptr;
    }
    // The owner keeps the project alive while it holds this queue.
    const ProjectContext *context = &project;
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
