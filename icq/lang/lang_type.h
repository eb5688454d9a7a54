// The languages of the component's error texts, in their fixed order.
#pragma once

enum TICQLangType : int { LANG_EN = 0, LANG_RU = 1, LANG_HU = 2, LANG_NO = 3, LANG_DE = 4 };
