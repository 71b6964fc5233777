// The file helpers the recovery shares, in one include.
#pragma once

#include "DirectoryListing.h"
#include "FilePath.h"
#include "TreeOperations.h"
#include "VolumeFiles.h"
#include "WholeFile.h"
