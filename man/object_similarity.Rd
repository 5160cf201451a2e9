\name{object_similarity}
\alias{object_similarity}
\alias{print.tarvok_simil}
\alias{as.matrix.tarvok_simil}
\alias{format.tarvok_simil}
\alias{labels.tarvok_simil}
\alias{as.dist.tarvok_simil}
\alias{Ops.tarvok_simil}
\title{Standardised similarities between objects}
\description{
  Computes a similarity for every pair of objects (rows) of a data set. Each
  variable contributes one similarity per pair, standardised against its
  distribution under independence (mean 0 and variance 1 over all ordered
  pairs of objects); the contributions are summed and the sum is
  standardised over the pairs (mean 0, standard deviation 1). Larger means
  more alike. The values are standard scores, not normal ones: with few
  variables their law is far from the normal (see Standard scores, not
  normal ones).
}
\usage{
object_similarity(x, type = c("numerical", "cosine", "categorical",
                              "ordinal", "boolean", "mixed"),
                  asymmetric = NULL, na = c("pairwise", "fail"),
                  weights = NULL, ...)

\method{print}{tarvok_simil}(x, diag = FALSE, upper = FALSE,
      digits = getOption("digits"), justify = "none", right = TRUE, \dots)
\method{as.matrix}{tarvok_simil}(x, diag = NA, \dots)
\method{as.dist}{tarvok_simil}(m, diag = FALSE, upper = FALSE)
}
\arguments{
  \item{x}{a numeric matrix or a data frame: objects in rows, variables in
    columns. For \code{object_similarity}, a matrix of the kind given by
    \code{type}; for the methods, a similarity object.}
  \item{type}{the kind of variables:
    \describe{
      \item{\code{"numerical"}}{numbers; a pair's raw similarity falls with
        the squared difference of its two values.}
      \item{\code{"cosine"}}{numbers; each object's vector is first scaled to
        unit length, so the summed raw similarities are the cosines of the
        angles between object vectors.}
      \item{\code{"categorical"}}{factors, character or numeric codes; the raw
        similarity is 1 for equal values and 0 otherwise.}
      \item{\code{"ordinal"}}{ordered factors or whole numbers (ranks or
        integer codes); the raw similarity is the range minus the absolute
        difference.}
      \item{\code{"boolean"}}{logical or 0/1 values, treated as in
        \code{"cosine"}.}
      \item{\code{"mixed"}}{a data frame whose columns are read by their
        class: numeric as \code{"numerical"}, factor, character and
        logical as \code{"categorical"}, ordered factor as
        \code{"ordinal"}; the columns listed in \code{asymmetric} as
        \code{"boolean"}. See Details.}
    }}
  \item{asymmetric}{under \code{type = "mixed"}, the binary columns whose
    two values do not count alike (a shared 1 makes two objects alike,
    a shared 0 says little): names, positions, or one \code{TRUE}/\code{FALSE}
    per column. They follow the \code{"boolean"} rule together. Each must be
    logical, 0/1, or a factor of at most two levels, whose second level counts
    as 1. A name that several columns share must be given by positions.}
  \item{na}{missing values (\code{NA}): \code{"pairwise"} compares each pair
    of objects on the variables observed on both (see Missing values);
    \code{"fail"} refuses them, naming the column.}
  \item{weights}{one non-negative weight per column (all 1 by default),
    taken by position; named weights must carry the column names in the
    columns' order. A
    weight \eqn{k} counts the column as \eqn{k} identical columns (under
    \code{"cosine"} and \code{"boolean"} also in each object's length); a
    column of weight 0 is left out, checks included. Only the ratios of the
    weights count: equal weights of any size give the unweighted result,
    and weights of any magnitude are scaled exactly (by a power of 4) before
    they are used; a positive weight below \code{.Machine$double.xmin}
    times the largest is refused (give it 0).}
  \item{m}{a similarity object.}
  \item{diag, upper}{for \code{print} and \code{as.dist}, whether the
    diagonal and the upper triangle are shown (as for \code{dist}
    objects); for \code{as.matrix}, \code{diag} is the value put on the
    diagonal (\code{NA} by default: an object's similarity with itself is
    not part of the object).}
  \item{digits, justify, right}{how the values are printed, as in
    \code{\link{print.dist}}.}
  \item{\dots}{further arguments to \code{format}. \code{object_similarity}
    takes nothing more: \code{method = }, typed from the habit of
    \code{dist}, is refused with the \code{type} to use instead.}
}
\value{
  An object of class \code{"tarvok_simil"}: the \eqn{n(n-1)/2} pair values in
  the order of R's \code{\link{dist}} objects, (1,2), (1,3), \dots, (n-1,n),
  with attributes \code{n} (the number of objects), \code{Labels} (the row names), \code{method}
  (the type), \code{scale} (\code{"standard"}) and \code{range} (the
  smallest and largest value, as made); under \code{"mixed"} also
  \code{types}, the number of columns of each kind, and \code{source}, a
  list of the data (shared with the caller, not copied), the type and the
  further arguments given, from which \code{\link{tarvok_levels}} draws
  null data sets for its split tests. \code{as.matrix} gives
  the symmetric \eqn{n \times n}{n x n} matrix, with \code{NA} on the
  diagonal unless \code{diag} says otherwise; \code{summary}, \code{labels},
  \code{as.data.frame} (one row per pair) and \code{s[i]} (the
  similarities among the objects \code{i}, by position, label or one
  logical per object; negative positions leave those objects out) work as
  for \code{dist} objects; for one similarity use \code{as.matrix(s)[i, j]}. A logical index
  with one value per pair (\code{s[s > 0]}) gives those values as plain
  numbers; with 3 objects, which have 3 pairs, a logical index of length 3
  is refused as ambiguous (use \code{as.vector(s)[i]} or
  \code{s[which(i)]}). A subset \code{s[i]} keeps the scale of the whole:
  its values are still standardised (over all the pairs of \code{s}), and
  \code{tarvok_hclust} reads them so.

  Similarities are not distances. A similarity object has no \code{Size}
  attribute, by which tools for distances recognise a \code{dist}:
  \code{stats::hclust}, \code{fastcluster::hclust} and \code{cmdscale}
  stop with an error of their own instead of merging its least similar
  pairs first. \code{as.dist(s)} gives the
  dissimilarities \code{1 - s} as a \code{dist} (the convention of the
  \pkg{proxy} package), and so does the expression \code{1 - s}; thus
  \code{hclust(as.dist(s), "average")} makes the merges of
  \code{tarvok_hclust(s, "average")}, and \code{cluster::pam(1 - s, k)}
  reads dissimilarities. The functions of \pkg{cluster} (\code{pam},
  \code{agnes}, \code{diana}, \code{fanny}, \code{clara}) cannot tell
  the object itself from a data table: they cluster the rows of the
  similarity matrix as data or, with \code{diss = TRUE}, read the
  similarities as dissimilarities, without a message. Pass them
  \code{as.dist(s)}. Other arithmetic on a similarity object, and the
  functions of R's \code{Math} group (\code{exp}, \code{abs}, ...), give
  plain numbers. \code{pnorm(s)} keeps the attributes of \code{s}, but
  not the values: \code{tarvok_hclust} tells such an object by values
  that no longer have the recorded \code{range}, and takes them as they
  are (probabilities already), where it applies \code{pnorm} to
  standardised similarities. \code{print} names such an object's scale
  "values as given".
}
\details{
  Columns are taken by position: columns that share a name, or have an
  empty one, are each used as they are, and messages name them with their
  position (\code{"variable 'a' (column 2)"}, \code{"variable 3 (unnamed)"}).

  Binary columns: under \code{"mixed"}, a logical column or a two-level
  factor is symmetric binary, that is categorical with two categories (the
  way \code{cluster::daisy} treats binary columns unless told they are
  asymmetric), so objects whose binary values are all \code{FALSE} are like
  any other. The columns listed in \code{asymmetric} are read under the
  \code{"boolean"} rule instead, as one kind.

  Objects with nothing present: under \code{"boolean"} (and in the
  asymmetric columns) an object whose observed values are all 0 shares no
  presence with any object. Its row stays 0 where the others are scaled to
  unit length, so against an object with something present it reads as
  sharing nothing; a pair of two such objects shares nothing at all and is
  \code{NA}, counted out of the standardisation as a pair with no variable
  observed on both objects is, with one warning that counts those pairs
  (as \code{cluster::daisy} gives such pairs \code{NA}). Under
  \code{"mixed"} such a pair takes its value from the other kinds.

  Identifiers: a categorical column (factor, character, or codes under
  \code{"categorical"}) with a different value for at least 90\% of the
  objects on which it is observed (at least 3) is a name or code, not a
  variable: almost no two objects share a category, so it adds about the
  same to every pair and, beside other columns, only shifts the weights of
  the kinds. It is refused, alone or among other columns alike, with one
  message naming every such column; leave it out or use it for the row
  names.

  Missing values, \code{na = "pairwise"}: a pair's similarity is formed
  over the variables observed on both objects, and rescaled so that pairs
  observed on fewer variables stay on the scale of the others. For one kind
  of variables \eqn{v = 1, \dots, p}, let \eqn{c_v(i,j)} be variable
  \eqn{v}'s standardised contribution to the pair \eqn{(i,j)}, computed as
  without missing values but over the objects on which \eqn{v} is observed
  (its mean and variance over their ordered pairs), and \eqn{O_{ij}}{O_ij}
  the set of the \eqn{p_{ij}}{p_ij} variables observed on both \eqn{i} and
  \eqn{j}. Then
  \deqn{T_{ij} = \sqrt{p / p_{ij}} \sum_{v \in O_{ij}} c_v(i,j)}{T_ij = sqrt(p / p_ij) * sum over v in O_ij of c_v(i,j)}
  and the similarities are \eqn{T} standardised over the pairs (centred on
  the mean, divided by the population standard deviation). Under
  independence the sum over \eqn{p_{ij}}{p_ij} standardised contributions
  has variance \eqn{p_{ij}}{p_ij}, so every pair gets the variance \eqn{p}
  of a complete pair. A pair with no common variable (\eqn{p_{ij} = 0}{p_ij = 0})
  is \code{NaN}, left out of the standardisation, and one warning says how
  many such pairs there are. With \code{weights} \eqn{w_v}, each
  \eqn{c_v(i,j)} is multiplied by \eqn{w_v}, and \eqn{p} and
  \eqn{p_{ij}}{p_ij} are the sums of the weights of all variables and of
  those in \eqn{O_{ij}}{O_ij}. Under \code{"cosine"} and \code{"boolean"}
  each object's vector is scaled to unit length over its observed values.
  In mixed data each kind's similarities are formed so, and a pair that one
  kind leaves \code{NaN} is combined from the kinds it has:
  \deqn{S = \mathrm{std}\left(\sqrt{P / P_{ij}} \sum_{t \in K_{ij}} \sqrt{p_t}\, S_{t,ij}\right)}{S = std(sqrt(P / P_ij) * sum over t in K_ij of sqrt(p_t) S_t,ij)}
  with \eqn{p_t} the (weighted) number of columns of kind \eqn{t},
  \eqn{K_{ij}}{K_ij} the kinds that have a value for the pair,
  \eqn{P = \sum_t p_t}{P = sum p_t} and \eqn{P_{ij}}{P_ij} the sum over
  \eqn{K_{ij}}{K_ij}. On data without missing values and without weights every factor is 1 and
  the numbers are those of the complete-data rule, bit for bit. A missing
  categorical value is missing like any other (not a category of its own).

  The input is checked before any computation: infinite values, missing
  values under \code{na = "fail"}, a variable observed on fewer than 2
  objects, a constant variable (over the objects where it is observed;
  it would make every similarity \code{NaN}), identifier columns (above),
  non-whole ordinal values or ordinal codes spread over a range far wider
  than the data (above \eqn{\max(10^6, 100 n)}{max(1e6, 100 n)}: use their
  ranks), an object whose values are all 0 under \code{"cosine"} (it has
  no direction; the message names the columns), fewer than 2 or more than 46340 objects are errors. When
  the similarities still come out all \code{NaN} (exactly 2 objects, whose
  single value has no spread; numbers whose squares overflow or underflow)
  the call stops and names the cause.

  Mixed data: each kind \eqn{t} present, with \eqn{p_t} columns, gives its
  standardised similarity \eqn{S_t} as above. They are combined as
  \deqn{S = \mathrm{std}\left(\sum_t \sqrt{p_t}\, S_t\right)}{S = std(sum_t sqrt(p_t) S_t)}
  where std centres on the mean over the pairs and divides by the
  population standard deviation. Within one kind the summed contributions
  of \eqn{p_t} unrelated variables spread about \eqn{\sqrt{p_t}}{sqrt(p_t)}, so
  the weights give every column about the same say, as it has within a
  single kind. A data frame of one kind only gives that kind's result
  exactly.

  Standard scores, not normal ones: under independence a pair's
  similarity has mean 0 and standard deviation 1 over the pairs, but its
  law is that of a sum of \eqn{p} bounded, skewed contributions, normal
  only as \eqn{p} grows. A numerical contribution is largest for two equal
  values and falls with their squared difference, so its upper tail is
  short: on \code{matrix(rnorm(200 * p), 200)} no pair exceeds 1.645 (the
  normal's upper 5\% point) for \eqn{p \le 4}{p <= 4} (the largest value
  is 0.72, 1.00 and 1.42 for \eqn{p} = 1, 2, 4), 1.3\% of the pairs do for
  \eqn{p = 10} and 3.6\% for \eqn{p = 50} (the normal: 5\%), while 6-7\%
  fall below -1.645. Categorical contributions take few values and can
  overshoot instead: with 2 columns of 3 equally likely categories 11\% of
  the pairs exceed 1.645. (Means over 40 data sets of 200 objects, Monte
  Carlo standard errors at most 0.0005; \code{bench/bench-object-normality.R}
  in the sources.) So \code{pnorm(s)}, which the probability criteria of
  \code{\link{tarvok_hclust}} read, is not a probability under
  independence: with a few numerical variables even the most similar pair
  of unrelated objects gets about \code{pnorm(1.42) = 0.92} where the
  normal law would put 5\% of the pairs above 0.95, while with few
  categorical columns chance agreement reads as strong evidence. Those criteria then rank the
  merges by a monotone function of the similarities, but their heights are
  not p-values; read them as such only with many variables.

  The console note: the library's own routine prints one line naming the
  kind of variables it assumes, under its internal name, for example
  \samp{QVRsim: the objects are assumed to be described by numerical
  variables}. It is a reminder of how the columns were read, printed on
  every call; the package delivers it as a message, so
  \code{suppressMessages(object_similarity(x))} silences it.

  Threads: up to \code{\link{tarvok_threads}()}. Each pair's value from
  numerical, cosine, boolean, categorical and ordinal columns, the sums
  over the variables observed on both objects (missing values, weights),
  the combination of the kinds of mixed data and the final centring and
  scaling run on threads, with the same values to the last bit on any
  number of them. The sums over each variable's pairs, whose order is
  part of the result, are chains in pair order: different variables'
  chains run side by side on threads (four variables to a chain of
  vector lanes), each chain on one; so do the sums of the final
  standardisation.
}
\seealso{\code{\link{tarvok_hclust}} to cluster the objects,
  \code{\link{variable_similarity}} for similarities between variables.}
\examples{
s <- object_similarity(USArrests, "numerical")
round(as.matrix(s)[1:4, 1:4], 2)

eyes <- data.frame(colour = factor(c("blue", "brown", "brown", "green", "blue")),
                   size = ordered(c("small", "large", "large", "medium", "small"),
                                  levels = c("small", "medium", "large")))
object_similarity(eyes["colour"], "categorical")
object_similarity(eyes["size"], "ordinal")
object_similarity(eyes, "mixed")

## distances for tools that want them
hclust(as.dist(s), "average")
}
