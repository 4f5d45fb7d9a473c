// The whole public surface of the device event log library.
#pragma once

#include <QVCmnTime.h>
#include <QVCmnTimeDiff.h>
#include <QVClaFeature.h>
#include <QVClaFeatureIdToIndex.h>
#include <QVClaFeatureSetupCt.h>
#include <QVClaFile.h>
#include <QVClaTypeCodes.h>
#include <QVClaTypeTraits.h>
#include <QVDjnlDeviceInfo.h>
#include <QVDjnlEvent.h>
#include <QVDjnlFeatureIndices.h>
#include <QVDjnlInvalidTime.h>
#include <QVDjnlSchema.h>
#include <QVDjnlSignalValue.h>
#include <QVDjnlDeviceJournalCreator.h>
#include <QVDjnlDeviceJournal.h>
#include <QVDjnlVersion.h>
