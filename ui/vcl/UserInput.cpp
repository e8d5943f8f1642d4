#include "ui/vcl/UserInput.h"

namespace vcl::user {

void Pick(TComboBox& combo, int index) { static_cast<ComboBoxPeer&>(combo.Peer()).UserPick(index); }

void CloseByTitleBar(TForm& form) { static_cast<FormPeer&>(form.Peer()).UserCloseBox(); }

}  // namespace vcl::user
