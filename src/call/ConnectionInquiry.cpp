// The remote inquiry: the caller's keys lead through the access code into the menus.
#include "call/Connection.h"

void TfrmConnection::HandleKeys(const QString& keys)
{
    Q_UNUSED(keys); // the menus follow
}
