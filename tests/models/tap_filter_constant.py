# Tap filter set 1 on a constant 0.25, in exact rounding-toward-zero
# arithmetic: the last five outputs of N frames (N = 20000 for
# FilterBank.TapFiltersOnAConstant). Usage: tap_filter_constant.py N
from exact_rz import *
import sys
rows='''8.11044e-06 8.943665402 -36.83889529 92.01697887 -154.337906 181.6233289 -151.8651235 89.09614114 -35.10298511 8.388101016 -0.923313471'''
C=[F(float(x)) for x in rows.split()]
h=[F(0)]*10
x=F(1,4)
ys=[]
N=int(sys.argv[1])
for i in range(N):
    acc=X(C[0]*x)
    for k in range(10): acc=X(acc+X(C[k+1]*h[k]))
    y=f32(X(acc+TINY))
    h=[y]+h[:9]
    ys.append(y)
print(["0x%08X" % bits32(v) for v in ys[-5:]])
