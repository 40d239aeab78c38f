#pragma once
// Hands the configuration layer the parts of the scripting layer it cannot link: the
// [task_local] line parser and the resource-parser runner. Every program calls this
// once at start, before the configuration is read.
class PLMScripting {
 public:
  static void install();
};
