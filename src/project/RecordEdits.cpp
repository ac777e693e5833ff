#include "project/RecordEdits.h"

#include "dataset/DataDescriptor.h"
#include "dataset/ProjectContext.h"
#include "network/Network.h"

#include <utility>

namespace Quarvex {

RecordEdits::RecordEdits()
    : m_requests(std::make_unique<SerialRequests>())
{
}

RecordEdits::~RecordEdits() = default;

void RecordEdits::setTag(DataDescriptor &record, uint64_t index, TagValue value)
{
    ProjectStorage::RecordUpdate request = record.tagEditRequest(index, value);
    // A locked or unknown tag, or an unchanged value: nothing to store.
    if (!request)
        return;
    send(record, std::move(request),
         [index, value = std::move(value)](DataDescriptor *edited, const Answer &answer) {
             if (edited)
                 edited->finishTagEdit(index, value, answer);
         });
}

void RecordEdits::setReadOnly(DataDescriptor &record, bool readonly)
{
    ProjectStorage::RecordUpdate request = record.readOnlyEditRequest(readonly);
    if (!request)
        return;
    send(record, std::move(request), [readonly](DataDescriptor *edited, const Answer &answer) {
        if (edited)
            edited->finishReadOnlyEdit(readonly, answer);
    });
}

void RecordEdits::setComments(DataDescriptor &record, const QString &comments)
{
    ProjectStorage::RecordUpdate request
        = record.textEditRequest(ProjectStorage::RecordField::Comments, comments);
    if (!request)
        return;
    send(record, std::move(request), [comments](DataDescriptor *edited, const Answer &answer) {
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
