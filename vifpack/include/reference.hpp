// reference: conversion between pixel indices and the world coordinates of
// the reference systems.
//
// Coordinate systems used here:
//  - index I: counts pixels from 0, the centre of the first pixel is at I = 0
//    and a pixel covers I - 0.5 to I + 0.5;
//  - array coordinate: I + DAI, 0 at the lower border of the first pixel;
//  - world coordinate W of a reference system: W = (I + Off) * Ps, with one
//    offset Off and one scale Ps per image and coordinate, computed from the
//    header parameters offset O, centre C, bin size B, pixel size P, sample
//    distance S and wavelength W (see the *REF functions).
#pragma once

#include <algorithm>
#include <cmath>

// Reference system codes.
constexpr long IO_NoRSys = 0;
constexpr long IO_Array = 1;
constexpr long IO_Image = 2;
constexpr long IO_Center = 3;
constexpr long IO_Region = 4;
constexpr long IO_Real = 5;
constexpr long IO_Normal = 6;
constexpr long IO_Tangens = 7;
constexpr long IO_Kelo = 8;

// Projection types and their header texts.
constexpr long IO_NoPro = 0;
constexpr long IO_ProKelo = 1;
constexpr long IO_ProWaxs = 2;
constexpr const char* VProjectionKelo = "Kelo";
constexpr const char* VProjectionWaxs = "Waxs";

// Axis types.
constexpr long IO_NoAxisType = 0;
constexpr long IO_AxisTypeDistance = 1;
constexpr long IO_AxisTypeAngle = 2;
constexpr long IO_AxisTypeNumerator = 3;

constexpr const char* REFERENCE_VERSION = "reference : V2.34";

constexpr long INDEXSTART = 0;
constexpr long NUMBERSTART = 1;
constexpr double ARRAYSTART = 0.5;
constexpr double LOWERBORDER = -0.5;
constexpr double DAI = ARRAYSTART - INDEXSTART;
constexpr double WaveLength0 = 1e-9;

template <class T> constexpr T WAVENUMBER(T W) {
  return T(WaveLength0) / W;
}

template <class T> constexpr T WORLD(T I, T Off, T Ps) {
  return (I + Off) * Ps;
}
template <class T> constexpr T INDEX(T W, T Off, T Ps) {
  return W / Ps - Off;
}

// Off and Ps of each reference system.
template <class T> constexpr void ARRAYREF(T& Off, T& Ps) {
  Off = T(DAI);
  Ps = T(1);
}
template <class T> constexpr void IMAGEREF(T& Off, T& Ps, T O) {
  Off = O + T(DAI);
  Ps = T(1);
}
template <class T> constexpr void CENTERREF(T& Off, T& Ps, T O, T C) {
  Off = O - C + T(DAI);
  Ps = T(1);
}
template <class T> constexpr void REALREF(T& Off, T& Ps, T O, T P) {
  Off = O + T(DAI);
  Ps = P;
}
template <class T> constexpr void NORMALREF(T& Off, T& Ps, T O, T P, T C) {
  Off = O - C + T(DAI);
  Ps = P;
}
template <class T> constexpr void TANGENSREF(T& Off, T& Ps, T O, T P, T C, T S) {
  Off = O - C + T(DAI);
  Ps = P / S;
}
template <class T> constexpr void KELOREF(T& Off, T& Ps, T O, T P, T C, T S, T W) {
  Off = O - C + T(DAI);
  Ps = (P / S) * WAVENUMBER(W);
}

// World coordinate of a system to index.
template <class T> constexpr T A2INDEX(T I) {
  return I - T(DAI);
}
template <class T> constexpr T I2INDEX(T I, T O) {
  return I - O - T(DAI);
}
template <class T> constexpr T C2INDEX(T I, T O, T C) {
  return I2INDEX(I, O - C);
}
template <class T> constexpr T R2INDEX(T I, T O, T P) {
  return (I / P - O) - T(DAI);
}
template <class T> constexpr T N2INDEX(T I, T O, T P, T C) {
  return R2INDEX(I, O - C, P);
}
template <class T> constexpr T T2INDEX(T I, T O, T P, T C, T S) {
  return N2INDEX(I, O, P / S, C);
}
template <class T> constexpr T S2INDEX(T I, T O, T P, T C, T S, T W) {
  return N2INDEX(I, O, (P / S) * WAVENUMBER(W), C);
}

// Index to world coordinate of a system.
template <class T> constexpr T INDEX2A(T I) {
  return I + T(DAI);
}
template <class T> constexpr T INDEX2I(T I, T O) {
  return I + O + T(DAI);
}
template <class T> constexpr T INDEX2C(T I, T O, T C) {
  return INDEX2I(I, O - C);
}
template <class T> constexpr T INDEX2R(T I, T O, T P) {
  return (I + O + T(DAI)) * P;
}
template <class T> constexpr T INDEX2N(T I, T O, T P, T C) {
  return INDEX2R(I, O - C, P);
}
template <class T> constexpr T INDEX2T(T I, T O, T P, T C, T S) {
  return INDEX2N(I, O, P / S, C);
}
template <class T> constexpr T INDEX2S(T I, T O, T P, T C, T S, T W) {
  return INDEX2N(I, O, (P / S) * WAVENUMBER(W), C);
}

// Between the reference system and the user system.
template <class T> constexpr T REF2USER(T RW, T ROff, T RPs, T UOff, T UPs) {
  return WORLD(INDEX(RW, ROff, RPs), UOff, UPs);
}
template <class T> constexpr T USER2REF(T UW, T ROff, T RPs, T UOff, T UPs) {
  return WORLD(INDEX(UW, UOff, UPs), ROff, RPs);
}
template <class T> constexpr T DREF2DUSER(T DRW, T RPs, T UPs) {
  return DRW * (UPs / RPs);
}
template <class T> constexpr T DUSER2DREF(T DUW, T RPs, T UPs) {
  return DUW * (RPs / UPs);
}

// Offset, bin size, pixel size and centre after binning by Bin (below 1 taken as 1).
template <class T> constexpr void AREBIN(T& O, T& B, T& P, T& C, T Bin) {
  if (Bin < T(1)) Bin = T(1);
  O = (T(ARRAYSTART + LOWERBORDER) * (T(1) - Bin) + O) / Bin;
  B = B * Bin;
  P = P * Bin;
  C = C / Bin;
}

template <class T> constexpr T I2OFFSET(T I) {
  return I - T(ARRAYSTART + LOWERBORDER);
}
template <class T> constexpr T C2OFFSET(T I, T C) {
  return I + C - T(ARRAYSTART + LOWERBORDER);
}
template <class T> constexpr T R2OFFSET(T I, T P) {
  return I / P - T(ARRAYSTART + LOWERBORDER);
}
template <class T> constexpr T N2OFFSET(T I, T P, T C) {
  return I / P + C - T(ARRAYSTART + LOWERBORDER);
}
template <class T> constexpr T T2OFFSET(T I, T P, T C, T S) {
  return (I / P) * S + C - T(ARRAYSTART + LOWERBORDER);
}
template <class T> constexpr T S2OFFSET(T I, T P, T C, T S, T W) {
  return (I / P) * S * WAVENUMBER(W) + C - T(ARRAYSTART + LOWERBORDER);
}

template <class T> constexpr T R2PSIZE(T D) {
  return D;
}
template <class T> constexpr T N2PSIZE(T D) {
  return D;
}
template <class T> constexpr T T2PSIZE(T D, T S) {
  return D * S;
}
template <class T> constexpr T S2PSIZE(T D, T S, T W) {
  return D * S / WAVENUMBER(W);
}
template <class T> constexpr T PSIZE2R(T P) {
  return P;
}
template <class T> constexpr T PSIZE2N(T P) {
  return P;
}
template <class T> constexpr T PSIZE2T(T P, T S) {
  return P / S;
}
template <class T> constexpr T PSIZE2S(T P, T S, T W) {
  return (P / S) * WAVENUMBER(W);
}
template <class T> constexpr T R2CENTER(T I, T P) {
  return I / P;
}
template <class T> constexpr T CENTER2R(T I, T P) {
  return I * P;
}

// Region coordinate of the upper border of D pixels.
template <class T> constexpr T RASREG(T B, T D) {
  return INDEX2R(T(INDEXSTART) + T(LOWERBORDER) + D, T(0), B);
}
template <class T> constexpr T OSWAP2(T R, T B, T O, T D) {
  return R / B - (O + D);
}
template <class T> constexpr T CSWAP2(T OO, T C, T O, T D) {
  return OO + O + D - C;
}
template <class T> constexpr T CSWAP(T C, T O, T D) {
  return CSWAP2(O, C, O, D);
}
template <class T> constexpr T N2S(T I, T S, T W) {
  return (I / S) * WAVENUMBER(W);
}
template <class T> constexpr T S2N(T I, T S, T W) {
  return (I * S) / WAVENUMBER(W);
}

// Default centre of D pixels: the middle of the array.
template <class T> constexpr T SETCTRDEF(T D) {
  return (D - T(1)) * T(0.5) + T(ARRAYSTART);
}

template <class T> constexpr T ABS(T a) {
  return a < T(0) ? -a : a;
}
template <class T> constexpr T MAX2(T a, T b) {
  return std::max(a, b);
}
template <class T> constexpr T MIN2(T a, T b) {
  return std::min(a, b);
}
template <class T> constexpr T MAX3(T a, T b, T c) {
  return std::max({a, b, c});
}
template <class T> constexpr T MIN3(T a, T b, T c) {
  return std::min({a, b, c});
}
template <class T> constexpr T MAX4(T a, T b, T c, T d) {
  return std::max({a, b, c, d});
}
template <class T> constexpr T MIN4(T a, T b, T c, T d) {
  return std::min({a, b, c, d});
}
