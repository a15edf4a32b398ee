#pragma once

// The simulated identity card, from readersim.conf (UTF-8 values, given to the caller in GBK).
#include "SimSupport.h"

#include <string>

namespace sim
{

struct IdRecord {
    std::string name = toGbk(setting("name", "张三"));
    std::string sex = toGbk(setting("sex", "男"));
    std::string nation = toGbk(setting("nation", "汉"));
    std::string born = toGbk(setting("born", "19900101"));
    std::string address = toGbk(setting("address", "北京市朝阳区建国路1号"));
    std::string idNo = toGbk(setting("idno", "110105199001011234"));
    std::string grantDept = toGbk(setting("dept", "北京市公安局朝阳分局"));
    std::string lifeBegin = toGbk(setting("life_begin", "20200101"));
    std::string lifeEnd = toGbk(setting("life_end", "20400101"));
};

} // namespace sim
