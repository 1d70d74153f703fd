// Lets GoogleTest print a Failure's fields in failure messages.
#pragma once

#include "failure/failure.h"

#include <ostream>

namespace vantrel {

inline void PrintTo(const Failure& f, std::ostream* out) {
    *out << "{step " << int(f.step) << ", kind " << int(f.kind) << ", place \""
         << f.place.toStdString() << "\", detail \"" << f.detail.toStdString() << "\", remedy "
         << int(f.remedy) << ", number " << f.number << ", box " << int(f.box) << ", input "
         << int(f.input) << "}";
}

} // namespace vantrel
