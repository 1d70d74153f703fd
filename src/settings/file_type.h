// What stands at a path where a plain file was expected, as a Failure's number carries it.
#pragma once

namespace vantrel {

enum class FileType : int {
    Other = 0,
    Directory = 1,
    Fifo = 2,
    Device = 3,
    Socket = 4,
    Link = 5,
};

} // namespace vantrel
