/*
 * Logs how a finished task ended from the exception it left behind. A clean end logs nothing, an
 * asio operation_aborted logs a debug line as a cancellation, and any other exception, of any
 * type, logs an error line.
 */
#include "sorvane/core/task.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "sorvane/core/log.h"

namespace sorvane {

void log_task_end(const std::string& name, std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) {
      logger(kTaskLog)->debug("task {} cancelled", name);
    } else {
      logger(kTaskLog)->error("task {} ended by an exception: {}", name, e.what());
    }
  } catch (const std::exception& e) {
    logger(kTaskLog)->error("task {} ended by an exception: {}", name, e.what());
  } catch (...) {
    logger(kTaskLog)->error("task {} ended by an exception of unknown type", name);
  }
}

}  // namespace sorvane
