#pragma once

#include <Quarvex/Core/Configurable.h>
#include <Quarvex/Data/OwningDataList.h>

#include <string>

namespace Quarvex {

class Data;
class Progress;

/// A computation over data, configured through its parameters. status() is −1 from construction
/// until compute() ends, then 0 on success, 1 on failure or 3 when input is missing.
class Algorithm : public Configurable
{
public:
    enum Status : int { Running = -1, Success = 0, Error = 1, IncompleteInput = 3 };

    /// Identifier and display name under which a factory created the algorithm.
    struct FactoryInfo
    {
        std::string id;
        std::string name;
    };

    Algorithm();
    ~Algorithm() override;
    Algorithm(const Algorithm &) = delete;
    Algorithm &operator=(const Algorithm &) = delete;

    virtual void compute() = 0;
    int status() const { return m_status; }
    /// Why the last compute() failed, in words for the user ("" when it did not or gave none).
    const std::string &statusText() const { return m_statusText; }

    /// Hands the results to the caller; later calls give an empty list.
    virtual OwningDataList takeOutput();

    /// The progress to report to (not owned, may be null).
    void setProgress(Progress *progress) { m_progress = progress; }
    Progress *progress() const { return m_progress; }

    /// Whether the algorithm may live on after `data` (one of its inputs) is deleted.
    virtual bool survivesDataDeletion(const Data *data) const;

    const FactoryInfo &factoryInfo() const { return m_factoryInfo; }
    void setFactoryInfo(FactoryInfo info) { m_factoryInfo = std::move(info); }

protected:
    void setStatus(int status) { m_status = status; }
    void setStatusText(std::string text) { m_statusText = std::move(text); }

    OwningDataList m_output;

private:
    int m_status = Running;
    std::string m_statusText;
    Progress *m_progress = nullptr;
    FactoryInfo m_factoryInfo;
};

}  // namespace Quarvex
