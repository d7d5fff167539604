// The loudness tiers' targets: the one rule the window's jobs and the command line share.
#pragma once

// Tier indexes: 0 Low, 1 Mid, 2 High, 3 Smart.
inline constexpr int kHighTier = 2;
inline constexpr int kSmartTier = 3;
// Target loudness of the tiers Low, Mid and High, LUFS; High's is the club target's default.
inline constexpr double kTierLufs[3] = { -14.0, -11.0, -9.0 };

// The target loudness of a tier, LUFS: Low -14, Mid -11, High `clubLufs` (the pro rack's club target, -9
// unless changed), Smart (3 and above) `smartLufs`; a negative tier counts as Low.
inline double tierTargetLufs(int tier, double clubLufs, double smartLufs)
{
    if (tier == kHighTier)
        return clubLufs;
    if (tier >= kSmartTier)
        return smartLufs;
    return tier == 1 ? kTierLufs[1] : kTierLufs[0];
}
