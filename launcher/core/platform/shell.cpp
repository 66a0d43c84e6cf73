/*
 * Gives each window operation its name as text, and gives the shell's message for a page call no
 * handler takes.
 */
#include "platform/shell.hpp"

namespace mh::platform {

std::string_view window_op_name(WindowOp op) {
  switch (op) {
    case WindowOp::Show:
      return "show";
    case WindowOp::Unminimize:
      return "unminimize";
    case WindowOp::SetFocus:
      return "set_focus";
    case WindowOp::Hide:
      return "hide";
    case WindowOp::Minimize:
      return "minimize";
    case WindowOp::Close:
      return "close";
    case WindowOp::StartDragging:
      return "start_dragging";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "unknown";
}

std::string command_not_found(std::string_view name) {
  // For example, the name "foo" gives "Command foo not found".
  return "Command " + std::string(name) + " not found";
}

}  // namespace mh::platform
