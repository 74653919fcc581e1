// NotifyForms: message 1450 (WM_FORM_NOTIFY) to every window of the client, with the kind in
// WParam and a pointer to the kind's record in LParam. The record lives for the call only;
// receivers copy what they keep.
#pragma once

#include <string>

struct TFormNotifyRecord {
  std::string UserName;
  std::string StatusWord, StatusMessage;  // ntStatusChanged
  int Action = 0;                         // ntContactChanged: 0 added, 1 removed, 2 updated
};

// Sends to every top-level widget, on the main thread, one after the other.
void NotifyForms(int kind, const TFormNotifyRecord* record = nullptr);
