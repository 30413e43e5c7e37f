// The comparison group of the two-table window: comparison labels, the
// duplicate check, the comparison itself and the four result workbooks.
#include "win2biaofind.h"

namespace twotable {

void Win2biaoFind::btSetABijiao_Click() {}
void Win2biaoFind::btQuxiaoABijiao_Click() {}
void Win2biaoFind::btSetBBijiao_Click() {}
void Win2biaoFind::btQuxiaoBBijiao_Click() {}
void Win2biaoFind::btABijiaoChachong_Click() {}
void Win2biaoFind::btBBijiaoChachong_Click() {}
void Win2biaoFind::btStartBijiaoLB_Click() {}
void Win2biaoFind::btOut4AB_Click() {}

} // namespace twotable
