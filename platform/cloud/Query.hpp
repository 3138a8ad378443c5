#pragma once

#include <string>

namespace platform::cloud {

// Every record of one type in a zone: a query that matches all, with no filter.
struct Query {
    std::string recordType;
};

} // namespace platform::cloud
