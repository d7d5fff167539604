// The controller's side of the pro rack: Audiophile Print (the scan and its chips: MainComponentListen).
#include "controller/MainComponent.h"

void MainComponent::toggleAudiophile()
{
    audiophile = !audiophile;
    refreshViews();
}
