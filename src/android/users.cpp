#include "android/users.hpp"

#include "android/packages.hpp"

namespace voxtrel::android {

int user_from(const Result<std::string>& answer) {
  if (!answer) return OWNER_USER;
  return parse_current_user(*answer).value_or(OWNER_USER);
}

int current_user(AdbPhone& phone) { return user_from(shell(phone, CURRENT_USER_COMMAND, Wait::quick)); }

}  // namespace voxtrel::android
