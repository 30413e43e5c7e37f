// The lookup group of the two-table window: the three parameters, the two
// conditions and the lookup run with its result workbook.
#include "win2biaofind.h"

namespace twotable {

void Win2biaoFind::btSetAParam1_Click() {}
void Win2biaoFind::btQuxiaoAParam1_Click() {}
void Win2biaoFind::btSetBParam2_Click() {}
void Win2biaoFind::btQuxiaoBParam2_Click() {}
void Win2biaoFind::btSetBParam3_Click() {}
void Win2biaoFind::btQuxiaoBParam3_Click() {}
void Win2biaoFind::btVlkNoFind_Click() {}
void Win2biaoFind::btOutVlkupTbl_Click() {}
void Win2biaoFind::btInsertABiaoqian_Click() {}
void Win2biaoFind::btClearABiaoqian_Click() {}
void Win2biaoFind::btShuoming1_Click() {}
void Win2biaoFind::btInsertBBiaoqian_Click() {}
void Win2biaoFind::btClearBBiaoqian_Click() {}
void Win2biaoFind::btShuoming2_Click() {}

} // namespace twotable
