/*
 * Builds the store's exception, keeping developer and user texts apart.
 */
#include "store_error.h"

#include <utility>

namespace store {

// `detail` goes to the base class, so what() returns it.
StoreError::StoreError(Kind kind, int sqlite_code, QString user_message, const std::string& detail)
    : std::runtime_error(detail), kind_(kind), sqlite_code_(sqlite_code),
      user_message_(std::move(user_message))
{
}

} // namespace store
