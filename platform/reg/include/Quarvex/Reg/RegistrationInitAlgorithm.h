#pragma once

#include <Quarvex/Algorithm/Algorithm.h>

namespace Quarvex {

class SharedImageSet;

/// A first alignment before a registration: moves the moving image set (every frame) so that
/// the intensity centroid of its focus frame lands on that of the fixed set's focus frame,
/// both in world millimetres. Intensities are weighted by how far they rise above the frame's
/// mean, so a large background does not pull the centroid to the middle. Fails (status Error)
/// when either frame is flat.
class RegistrationInitAlgorithm : public Algorithm
{
public:
    /// Neither is owned; both must outlive the algorithm.
    RegistrationInitAlgorithm(const SharedImageSet *fixed, SharedImageSet *moving);
    ~RegistrationInitAlgorithm() override;

    void compute() override;

private:
    const SharedImageSet *m_fixed;
    SharedImageSet *m_moving;
};

}  // namespace Quarvex
