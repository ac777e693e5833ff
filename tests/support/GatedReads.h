#pragma once

namespace Quarvex {
class DataDescriptor;
}

namespace Quarvex::Testing {

/// Holds the image reads of chosen dataset records, or of files named "*.gated", at a gate until
/// it is opened: a stand-in for the long decode of a large volume. The images are then read
/// with the loader the records named, or the one given for the files. A held read whose progress
/// is cancelled stops, as a decoder that looks between slices does. A read made on the GUI thread
/// is never held (that would hang the program); it is noted instead. One at a time per process.
class GatedReads
{
public:
    /// The gate starts closed.
    GatedReads();
    /// Opens the gate first: no read stays held.
    ~GatedReads();
    GatedReads(const GatedReads &) = delete;
    GatedReads &operator=(const GatedReads &) = delete;

    /// The record's image is read through the gate from now on.
    void hold(DataDescriptor &record);
    /// Files named "*.gated" are read through the gate, then by the loader `loaderId` (a full
    /// id such as "IO.NiftiIo").
    void holdFiles(const char *loaderId);
    /// Reads through the gate throw std::runtime_error with `message` instead of reading.
    void failWith(const char *message);
    void open();
    /// Closes the gate again: reads from now on wait at it, counted anew by arrived().
    void close();
    /// How many reads have reached the gate.
    int arrived() const;
    /// Runs the event loop until a read waits at the gate (or passed it on the GUI thread).
    void waitForARead() const;
    /// How many held reads stopped because their progress was cancelled.
    int canceled() const;
    /// Whether a read reached the gate on the GUI thread.
    bool readOnGuiThread() const;
};

}  // namespace Quarvex::Testing
