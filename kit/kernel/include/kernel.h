/*
 * uITRON 4.0 kernel interface (the "PrKERNELv4" kit as the firmware sees it).
 *
 * Types, constants, packets and service calls of the standard profile and of
 * the full set the firmware uses. Every service returns E_OK (0) or a negative
 * error code; creation services with automatic id assignment return the id.
 *
 * Contexts: "task" services may be called only from task context, "i"
 * services only from interrupt or time-event handler context; the wrong
 * context gives E_CTX. Services that may wait return E_CTX when dispatching is
 * held back (CPU locked, dispatch disabled) and E_PAR for a bad time-out.
 *
 * This header is plain C-compatible so that the firmware can build it for the
 * 32-bit ARM target as well as for the host.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Data types ------------------------------------------------------- */
typedef int8_t B;
typedef int16_t H;
typedef int32_t W;
typedef int64_t D;
typedef uint8_t UB;
typedef uint16_t UH;
typedef uint32_t UW;
typedef uint64_t UD;
typedef int8_t VB;
typedef int16_t VH;
typedef int32_t VW;
typedef void* VP;
typedef void (*FP)(void);
typedef int INT;
typedef unsigned int UINT;
typedef int BOOL;
typedef INT FN;
typedef INT ER;
typedef INT ID;
typedef UINT ATR;
typedef UINT STAT;
typedef UINT MODE;
typedef INT PRI;
typedef size_t SIZE;
typedef INT TMO;
typedef UINT RELTIM;
typedef intptr_t VP_INT;
typedef ER ER_BOOL;
typedef ER ER_ID;
typedef ER ER_UINT;
typedef UINT TEXPTN;
typedef UINT FLGPTN;
typedef UINT INHNO;
typedef UINT INTNO;
typedef UINT EXCNO;

/* System time in milliseconds: 64 bits kept as two words (upper, lower). */
typedef struct t_systim {
  UW utime;
  UW ltime;
} SYSTIM;

#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL 0
#endif
#define E_OK 0

/* ---- Error codes -------------------------------------------------------- */
#define E_SYS (-5)
#define E_NOSPT (-9)
#define E_RSFN (-10)
#define E_RSATR (-11)
#define E_PAR (-17)
#define E_ID (-18)
#define E_CTX (-25)
#define E_MACV (-26)
#define E_OACV (-27)
#define E_ILUSE (-28)
#define E_NOMEM (-33)
#define E_NOID (-34)
#define E_OBJ (-41)
#define E_NOEXS (-42)
#define E_QOVR (-43)
#define E_RLWAI (-49)
#define E_TMOUT (-50)
#define E_DLT (-51)
#define E_CLS (-52)
#define E_WBLK (-57)
#define E_BOVR (-58)

/* ---- Object attributes -------------------------------------------------- */
#define TA_NULL 0u
#define TA_HLNG 0x00u /* start a processing unit through a high-level language interface */
#define TA_ASM 0x01u
#define TA_TFIFO 0x00u   /* wait queue in FIFO order */
#define TA_TPRI 0x01u    /* wait queue in task priority order */
#define TA_MFIFO 0x00u   /* message queue in FIFO order */
#define TA_MPRI 0x02u    /* message queue in message priority order */
#define TA_ACT 0x02u     /* task is started at creation */
#define TA_RSTR 0x04u    /* restricted task (not supported) */
#define TA_WSGL 0x00u    /* only one task may wait on the event flag */
#define TA_WMUL 0x02u    /* several tasks may wait on the event flag */
#define TA_CLR 0x04u     /* the event flag is cleared when a wait is released */
#define TA_INHERIT 0x02u /* mutex: priority inheritance */
#define TA_CEILING 0x03u /* mutex: priority ceiling */
#define TA_STA 0x02u     /* cyclic handler is started at creation */
#define TA_PHS 0x04u     /* cyclic handler keeps its phase */

/* ---- Time-outs ------------------------------------------------------------ */
#define TMO_POL 0
#define TMO_FEVR (-1)
#define TMO_NBLK (-2)

/* ---- Service-call operational modes -------------------------------------- */
#define TWF_ANDW 0x00u
#define TWF_ORW 0x01u

/* ---- Object states -------------------------------------------------------- */
#define TTS_RUN 0x01u
#define TTS_RDY 0x02u
#define TTS_WAI 0x04u
#define TTS_SUS 0x08u
#define TTS_WAS 0x0cu
#define TTS_DMT 0x10u

#define TTW_SLP 0x0001u
#define TTW_DLY 0x0002u
#define TTW_SEM 0x0004u
#define TTW_FLG 0x0008u
#define TTW_SDTQ 0x0010u
#define TTW_RDTQ 0x0020u
#define TTW_MBX 0x0040u
#define TTW_MTX 0x0080u
#define TTW_SMBF 0x0100u
#define TTW_RMBF 0x0200u
#define TTW_CAL 0x0400u
#define TTW_ACP 0x0800u
#define TTW_RDV 0x1000u
#define TTW_MPF 0x2000u
#define TTW_MPL 0x4000u

#define TTEX_ENA 0x00u
#define TTEX_DIS 0x01u

#define TCYC_STP 0x00u
#define TCYC_STA 0x01u
#define TALM_STP 0x00u
#define TALM_STA 0x01u

/* ---- Other constants ------------------------------------------------------ */
#define TSK_SELF 0
#define TSK_NONE 0
#define TPRI_SELF 0
#define TPRI_INI 0

#define TMIN_TPRI 1
#define TMAX_TPRI 255
#define TMIN_MPRI 1
#define TMAX_MPRI 255
#define TMAX_ACTCNT 15
#define TMAX_WUPCNT 15
#define TMAX_SUSCNT 15
#define TMAX_MAXSEM 65535

/* Object limits of this system's static configuration. */
#define TMAX_TSKID 96
#define TMAX_SEMID 96
#define TMAX_FLGID 96
#define TMAX_DTQID 32
#define TMAX_MBXID 32
#define TMAX_MTXID 128
#define TMAX_MPFID 32
#define TMAX_MPLID 32
#define TMAX_CYCID 32
#define TMAX_ALMID 32
#define TMAX_INTNO 159 /* interrupt lines 0..159 */
#define TMAX_EXCNO 7   /* CPU exception numbers 0..7 */

#define TKERNEL_MAKER 0x0000u
#define TKERNEL_PRID 0x0001u
#define TKERNEL_SPVER 0x5402u /* uITRON 4.02 */
#define TKERNEL_PRVER 0x0100u

/* ---- Memory sizes --------------------------------------------------------- */
#define TSZ_DTQ(dtqcnt) ((SIZE)(dtqcnt) * sizeof(VP_INT))
#define TSZ_MPRIHD(maxmpri) ((SIZE)(maxmpri) * sizeof(void*))
#define TSZ_MPF(blkcnt, blksz) ((SIZE)(blkcnt) * (((SIZE)(blksz) + sizeof(void*) - 1) & ~(sizeof(void*) - 1)))
/* Each variable-size block carries a 16-byte header. */
#define TSZ_MPL(blkcnt, blksz) ((SIZE)(blkcnt) * ((((SIZE)(blksz) + 15u) & ~(SIZE)15u) + 16u))

/* ---- Packets -------------------------------------------------------------- */
typedef struct t_ctsk {
  ATR tskatr;
  VP_INT exinf;
  FP task; /* entry: void task(VP_INT exinf) */
  PRI itskpri;
  SIZE stksz;
  VP stk; /* NULL: the kernel takes the stack from its own memory */
} T_CTSK;

typedef struct t_rtsk {
  STAT tskstat;
  PRI tskpri;
  PRI tskbpri;
  STAT tskwait;
  ID wobjid;
  TMO lefttmo;
  UINT actcnt;
  UINT wupcnt;
  UINT suscnt;
} T_RTSK;

typedef struct t_rtst {
  STAT tskstat;
  STAT tskwait;
} T_RTST;

typedef struct t_dtex {
  ATR texatr;
  FP texrtn;
} T_DTEX;

typedef struct t_rtex {
  STAT texstat;
  TEXPTN pndptn;
} T_RTEX;

typedef struct t_csem {
  ATR sematr;
  UINT isemcnt;
  UINT maxsem;
} T_CSEM;

typedef struct t_rsem {
  ID wtskid;
  UINT semcnt;
} T_RSEM;

typedef struct t_cflg {
  ATR flgatr;
  FLGPTN iflgptn;
} T_CFLG;

typedef struct t_rflg {
  ID wtskid;
  FLGPTN flgptn;
} T_RFLG;

typedef struct t_cdtq {
  ATR dtqatr;
  UINT dtqcnt;
  VP dtq; /* NULL: the kernel takes the area from its own memory */
} T_CDTQ;

typedef struct t_rdtq {
  ID stskid;
  ID rtskid;
  UINT sdtqcnt;
} T_RDTQ;

typedef struct t_msg {
  struct t_msg* pk_next;
} T_MSG;

typedef struct t_msg_pri {
  T_MSG msgque;
  PRI msgpri;
} T_MSG_PRI;

typedef struct t_cmbx {
  ATR mbxatr;
  PRI maxmpri;
  VP mprihd; /* not used: priority order is kept in one sorted list */
} T_CMBX;

typedef struct t_rmbx {
  ID wtskid;
  T_MSG* pk_msg;
} T_RMBX;

typedef struct t_cmtx {
  ATR mtxatr;
  PRI ceilpri;
} T_CMTX;

typedef struct t_rmtx {
  ID htskid;
  ID wtskid;
} T_RMTX;

typedef struct t_cmpf {
  ATR mpfatr;
  UINT blkcnt;
  UINT blksz;
  VP mpf; /* NULL: the kernel takes the area from its own memory */
} T_CMPF;

typedef struct t_rmpf {
  ID wtskid;
  UINT fblkcnt;
} T_RMPF;

typedef struct t_cmpl {
  ATR mplatr;
  SIZE mplsz;
  VP mpl; /* NULL: the kernel takes the area from its own memory */
} T_CMPL;

typedef struct t_rmpl {
  ID wtskid;
  SIZE fmplsz; /* total free size */
  UINT fblksz; /* largest block that can be allocated now */
} T_RMPL;

typedef struct t_ccyc {
  ATR cycatr;
  VP_INT exinf;
  FP cychdr; /* void handler(VP_INT exinf) */
  RELTIM cyctim;
  RELTIM cycphs;
} T_CCYC;

typedef struct t_rcyc {
  STAT cycstat;
  RELTIM lefttim;
} T_RCYC;

typedef struct t_calm {
  ATR almatr;
  VP_INT exinf;
  FP almhdr; /* void handler(VP_INT exinf) */
} T_CALM;

typedef struct t_ralm {
  STAT almstat;
  RELTIM lefttim;
} T_RALM;

typedef struct t_dinh {
  ATR inhatr;
  FP inthdr; /* void handler(UINT line) */
} T_DINH;

typedef struct t_dexc {
  ATR excatr;
  FP exchdr; /* void handler(UINT excno) */
} T_DEXC;

typedef struct t_rcfg {
  ID tmax_tskid;
  ID tmax_semid;
  ID tmax_flgid;
  ID tmax_dtqid;
  ID tmax_mbxid;
  ID tmax_mtxid;
  ID tmax_mpfid;
  ID tmax_mplid;
  ID tmax_cycid;
  ID tmax_almid;
  PRI tmax_tpri;
  INTNO tmax_intno;
  EXCNO tmax_excno;
} T_RCFG;

typedef struct t_rver {
  UH maker;
  UH prid;
  UH spver;
  UH prver;
  UH prno[4];
} T_RVER;

/* ---- Task management ------------------------------------------------------ */
ER cre_tsk(ID tskid, const T_CTSK* pk_ctsk);
ER_ID acre_tsk(const T_CTSK* pk_ctsk);
ER del_tsk(ID tskid);
ER act_tsk(ID tskid);
ER iact_tsk(ID tskid);
ER_UINT can_act(ID tskid);
ER sta_tsk(ID tskid, VP_INT stacd);
void ext_tsk(void);
void exd_tsk(void);
ER ter_tsk(ID tskid);
ER chg_pri(ID tskid, PRI tskpri);
ER get_pri(ID tskid, PRI* p_tskpri);
ER ref_tsk(ID tskid, T_RTSK* pk_rtsk);
ER ref_tst(ID tskid, T_RTST* pk_rtst);

/* ---- Task-dependent synchronisation -------------------------------------- */
ER slp_tsk(void);
ER tslp_tsk(TMO tmout);
ER wup_tsk(ID tskid);
ER iwup_tsk(ID tskid);
ER_UINT can_wup(ID tskid);
ER rel_wai(ID tskid);
ER irel_wai(ID tskid);
ER sus_tsk(ID tskid);
ER rsm_tsk(ID tskid);
ER frsm_tsk(ID tskid);
/* Every RELTIM (delays, alarm times, cyclic periods and phases) may take the
 * whole 32-bit range: dly_tsk(0xffffffff) lasts 2^32 ms. ref_tsk reports a
 * time left beyond what a TMO holds as 0x7fffffff. */
ER dly_tsk(RELTIM dlytim);

/* ---- Task exception handling (definition stored; raising not supported) --- */
ER def_tex(ID tskid, const T_DTEX* pk_dtex);
ER ras_tex(ID tskid, TEXPTN rasptn);
ER iras_tex(ID tskid, TEXPTN rasptn);
ER dis_tex(void);
ER ena_tex(void);
BOOL sns_tex(void);
ER ref_tex(ID tskid, T_RTEX* pk_rtex);

/* ---- Semaphores ----------------------------------------------------------- */
ER cre_sem(ID semid, const T_CSEM* pk_csem);
ER_ID acre_sem(const T_CSEM* pk_csem);
ER del_sem(ID semid);
ER sig_sem(ID semid);
ER isig_sem(ID semid);
ER wai_sem(ID semid);
ER pol_sem(ID semid);
ER twai_sem(ID semid, TMO tmout);
ER ref_sem(ID semid, T_RSEM* pk_rsem);

/* ---- Event flags ---------------------------------------------------------- */
ER cre_flg(ID flgid, const T_CFLG* pk_cflg);
ER_ID acre_flg(const T_CFLG* pk_cflg);
ER del_flg(ID flgid);
ER set_flg(ID flgid, FLGPTN setptn);
ER iset_flg(ID flgid, FLGPTN setptn);
ER clr_flg(ID flgid, FLGPTN clrptn);
ER wai_flg(ID flgid, FLGPTN waiptn, MODE wfmode, FLGPTN* p_flgptn);
ER pol_flg(ID flgid, FLGPTN waiptn, MODE wfmode, FLGPTN* p_flgptn);
ER twai_flg(ID flgid, FLGPTN waiptn, MODE wfmode, FLGPTN* p_flgptn, TMO tmout);
ER ref_flg(ID flgid, T_RFLG* pk_rflg);

/* ---- Data queues ---------------------------------------------------------- */
ER cre_dtq(ID dtqid, const T_CDTQ* pk_cdtq);
ER_ID acre_dtq(const T_CDTQ* pk_cdtq);
ER del_dtq(ID dtqid);
ER snd_dtq(ID dtqid, VP_INT data);
ER psnd_dtq(ID dtqid, VP_INT data);
ER ipsnd_dtq(ID dtqid, VP_INT data);
ER tsnd_dtq(ID dtqid, VP_INT data, TMO tmout);
ER fsnd_dtq(ID dtqid, VP_INT data);
ER ifsnd_dtq(ID dtqid, VP_INT data);
ER rcv_dtq(ID dtqid, VP_INT* p_data);
ER prcv_dtq(ID dtqid, VP_INT* p_data);
ER trcv_dtq(ID dtqid, VP_INT* p_data, TMO tmout);
ER ref_dtq(ID dtqid, T_RDTQ* pk_rdtq);

/* ---- Mailboxes ------------------------------------------------------------ */
ER cre_mbx(ID mbxid, const T_CMBX* pk_cmbx);
ER_ID acre_mbx(const T_CMBX* pk_cmbx);
ER del_mbx(ID mbxid);
ER snd_mbx(ID mbxid, T_MSG* pk_msg);
ER rcv_mbx(ID mbxid, T_MSG** ppk_msg);
ER prcv_mbx(ID mbxid, T_MSG** ppk_msg);
ER trcv_mbx(ID mbxid, T_MSG** ppk_msg, TMO tmout);
ER ref_mbx(ID mbxid, T_RMBX* pk_rmbx);

/* ---- Mutexes -------------------------------------------------------------- */
ER cre_mtx(ID mtxid, const T_CMTX* pk_cmtx);
ER_ID acre_mtx(const T_CMTX* pk_cmtx);
ER del_mtx(ID mtxid);
ER loc_mtx(ID mtxid);
ER ploc_mtx(ID mtxid);
ER tloc_mtx(ID mtxid, TMO tmout);
ER unl_mtx(ID mtxid);
ER ref_mtx(ID mtxid, T_RMTX* pk_rmtx);

/* ---- Fixed-size memory pools ---------------------------------------------- */
ER cre_mpf(ID mpfid, const T_CMPF* pk_cmpf);
ER_ID acre_mpf(const T_CMPF* pk_cmpf);
ER del_mpf(ID mpfid);
ER get_mpf(ID mpfid, VP* p_blk);
ER pget_mpf(ID mpfid, VP* p_blk);
ER tget_mpf(ID mpfid, VP* p_blk, TMO tmout);
ER rel_mpf(ID mpfid, VP blk);
ER ref_mpf(ID mpfid, T_RMPF* pk_rmpf);

/* ---- Variable-size memory pools ------------------------------------------- */
ER cre_mpl(ID mplid, const T_CMPL* pk_cmpl);
ER_ID acre_mpl(const T_CMPL* pk_cmpl);
ER del_mpl(ID mplid);
ER get_mpl(ID mplid, UINT blksz, VP* p_blk);
ER pget_mpl(ID mplid, UINT blksz, VP* p_blk);
ER tget_mpl(ID mplid, UINT blksz, VP* p_blk, TMO tmout);
ER rel_mpl(ID mplid, VP blk);
ER ref_mpl(ID mplid, T_RMPL* pk_rmpl);

/* ---- System time ---------------------------------------------------------- */
ER set_tim(const SYSTIM* p_systim);
ER get_tim(SYSTIM* p_systim);
ER isig_tim(void);

/* ---- Cyclic and alarm handlers -------------------------------------------- */
ER cre_cyc(ID cycid, const T_CCYC* pk_ccyc);
ER_ID acre_cyc(const T_CCYC* pk_ccyc);
ER del_cyc(ID cycid);
ER sta_cyc(ID cycid);
ER stp_cyc(ID cycid);
ER ref_cyc(ID cycid, T_RCYC* pk_rcyc);

ER cre_alm(ID almid, const T_CALM* pk_calm);
ER_ID acre_alm(const T_CALM* pk_calm);
ER del_alm(ID almid);
ER sta_alm(ID almid, RELTIM almtim);
ER ista_alm(ID almid, RELTIM almtim);
ER stp_alm(ID almid);
ER istp_alm(ID almid);
ER ref_alm(ID almid, T_RALM* pk_ralm);

/* ---- System state --------------------------------------------------------- */
ER rot_rdq(PRI tskpri);
ER irot_rdq(PRI tskpri);
ER get_tid(ID* p_tskid);
ER iget_tid(ID* p_tskid);
ER loc_cpu(void);
ER iloc_cpu(void);
ER unl_cpu(void);
ER iunl_cpu(void);
ER dis_dsp(void);
ER ena_dsp(void);
BOOL sns_ctx(void);
BOOL sns_loc(void);
BOOL sns_dsp(void);
BOOL sns_dpn(void);

/* ---- Interrupts and CPU exceptions ---------------------------------------- */
ER def_inh(INHNO inhno, const T_DINH* pk_dinh);
ER dis_int(INTNO intno);
ER ena_int(INTNO intno);
ER def_exc(EXCNO excno, const T_DEXC* pk_dexc);

/* ---- Configuration and version -------------------------------------------- */
ER ref_cfg(T_RCFG* pk_rcfg);
ER ref_ver(T_RVER* pk_rver);

#ifdef __cplusplus
}
#endif
