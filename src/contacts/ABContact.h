#pragma once
// One person of the address book (or a new one not yet in it), wrapping the data server's contact.
// Values the server has no field for (phonetic and maiden names, related names, other dates,
// social profiles, the creation date) live in X-KR- attributes of the vCard.
//
// Multi-valued groups are lists of value/label dictionaries {"value": v, "label": l}; the label is
// optional (an entry keeps its value unlabelled) and is kept as the attribute's TYPE.
//
// Thread rules: a contact is used on one thread at a time; changes reach the book when
// ABStandin::save() runs on the thread that changed it.
#include "platform/eventstore/dataserver/AddressBook.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

enum class ABProperty {
    kABFirstNameProperty,
    kABMiddleNameProperty,
    kABLastNameProperty,
    kABTitleProperty, // the prefix
    kABSuffixProperty,
    kABNicknameProperty,
    kABFirstNamePhoneticProperty,
    kABMiddleNamePhoneticProperty,
    kABLastNamePhoneticProperty,
    kABMaidenNameProperty,
    kABOrganizationProperty,
    kABJobTitleProperty,
    kABDepartmentProperty,
    kABNoteProperty,
    kABBirthdayProperty,
    kABCreationDateProperty,
    kABModificationDateProperty,
    // multi-valued groups
    kABEmailProperty,
    kABPhoneProperty,
    kABURLsProperty,
    kABRelatedNamesProperty,
    kABOtherDatesProperty,
    kABAddressProperty,
    kABInstantMessageProperty,
    kABSocialProfileProperty,
};

// Keys of value dictionaries and value/label dictionaries.
namespace ABKeys {
extern const QString kValue;
extern const QString kLabel;
extern const QString kABAddressStreetKey;
extern const QString kABAddressCityKey;
extern const QString kABAddressStateKey;
extern const QString kABAddressZIPKey;
extern const QString kABAddressCountryKey;
extern const QString kABAddressCountryCodeKey;
extern const QString kABSocialProfileURLKey;
extern const QString kABSocialProfileServiceKey;
extern const QString kABSocialProfileUsernameKey;
extern const QString kABSocialProfileUserIdentifierKey;
extern const QString kABInstantMessageServiceKey;
extern const QString kABInstantMessageUsernameKey;
} // namespace ABKeys

// Labels as the book stores them (the vCard TYPE values); any other text is a label too.
namespace ABLabels {
extern const QString kABWorkLabel;
extern const QString kABHomeLabel;
extern const QString kABOtherLabel;
extern const QString kABPhoneMobileLabel;
extern const QString kABPhoneMainLabel;
extern const QString kABPhoneHomeFAXLabel;
extern const QString kABPhonePagerLabel;
} // namespace ABLabels

class ABContact {
public:
    using Ptr = std::shared_ptr<ABContact>;

    explicit ABContact(platform::eventstore::ContactRef record);

    // ---- creation and identity ----
    static Ptr contactWithRecord(const platform::eventstore::ContactRef& record);
    static Ptr contactWithPerson(const platform::eventstore::ContactRef& record) { return contactWithRecord(record); }
    // A new, empty person that is not in the book.
    static Ptr contact();
    // The person with that UID in the calling thread's book, or null.
    static Ptr contactWithRecordIDString(const QString& uid);
    static Ptr contactWithRecordID(qint64) { return nullptr; }
    // A new person (not in the book) from the dictionary form's keys.
    static Ptr contactWithDictionary(const QVariantMap& dictionary);

    QString recordIDString() const;
    qint64 recordID() const { return 0; }
    const platform::eventstore::ContactRef& record() const { return m_record; }
    bool isPerson() const { return true; }
    QVariant kind() const { return {}; }
    void setKind(const QVariant&) {}

    bool addContactToAddressBook(QString* error = nullptr);
    bool removeSelfFromAddressBook(QString* error = nullptr);

    bool isEqualToString(const ABContact& other) const { return compositeName() == other.compositeName(); }
    int caseInsensitiveCompare(const ABContact& other) const;

    // ---- single values ----
    QString getRecordString(ABProperty property) const;
    bool setString(const QString& value, ABProperty property);
    QDateTime getRecordDate(ABProperty property) const;
    bool setDate(const QDateTime& value, ABProperty property);
    bool setNumber(const QVariant&, ABProperty) { return false; }

    QString firstname() const { return getRecordString(ABProperty::kABFirstNameProperty); }
    void setFirstname(const QString& v) { setString(v, ABProperty::kABFirstNameProperty); }
    QString middlename() const { return getRecordString(ABProperty::kABMiddleNameProperty); }
    void setMiddlename(const QString& v) { setString(v, ABProperty::kABMiddleNameProperty); }
    QString lastname() const { return getRecordString(ABProperty::kABLastNameProperty); }
    void setLastname(const QString& v) { setString(v, ABProperty::kABLastNameProperty); }
    QString prefix() const { return getRecordString(ABProperty::kABTitleProperty); }
    void setPrefix(const QString& v) { setString(v, ABProperty::kABTitleProperty); }
    QString suffix() const { return getRecordString(ABProperty::kABSuffixProperty); }
    void setSuffix(const QString& v) { setString(v, ABProperty::kABSuffixProperty); }
    QString nickname() const { return getRecordString(ABProperty::kABNicknameProperty); }
    void setNickname(const QString& v) { setString(v, ABProperty::kABNicknameProperty); }
    QString firstnamephonetic() const { return getRecordString(ABProperty::kABFirstNamePhoneticProperty); }
    void setFirstnamephonetic(const QString& v) { setString(v, ABProperty::kABFirstNamePhoneticProperty); }
    QString middlenamephonetic() const { return getRecordString(ABProperty::kABMiddleNamePhoneticProperty); }
    void setMiddlenamephonetic(const QString& v) { setString(v, ABProperty::kABMiddleNamePhoneticProperty); }
    QString lastnamephonetic() const { return getRecordString(ABProperty::kABLastNamePhoneticProperty); }
    void setLastnamephonetic(const QString& v) { setString(v, ABProperty::kABLastNamePhoneticProperty); }
    QString maidenname() const { return getRecordString(ABProperty::kABMaidenNameProperty); }
    void setMaidenname(const QString& v) { setString(v, ABProperty::kABMaidenNameProperty); }
    QString organization() const { return getRecordString(ABProperty::kABOrganizationProperty); }
    void setOrganization(const QString& v) { setString(v, ABProperty::kABOrganizationProperty); }
    QString jobtitle() const { return getRecordString(ABProperty::kABJobTitleProperty); }
    void setJobtitle(const QString& v) { setString(v, ABProperty::kABJobTitleProperty); }
    QString department() const { return getRecordString(ABProperty::kABDepartmentProperty); }
    void setDepartment(const QString& v) { setString(v, ABProperty::kABDepartmentProperty); }
    QString note() const { return getRecordString(ABProperty::kABNoteProperty); }
    void setNote(const QString& v) { setString(v, ABProperty::kABNoteProperty); }
    QDateTime birthday() const { return getRecordDate(ABProperty::kABBirthdayProperty); }
    void setBirthday(const QDateTime& v) { setDate(v, ABProperty::kABBirthdayProperty); }
    QDateTime creationDate() const { return getRecordDate(ABProperty::kABCreationDateProperty); }
    QDateTime modificationDate() const { return getRecordDate(ABProperty::kABModificationDateProperty); }

    // The photo; null without one, or when it is damaged or larger than kMaxPhotoBytes / kMaxPhotoSide.
    QImage image() const;
    // Stored as PNG; a null image clears it.
    bool setImage(const QImage& image);
    QImage thumbnail() const;
    void setThumbnail(const QImage&) {}
    static constexpr qsizetype kMaxPhotoBytes = 8 * 1024 * 1024;
    static constexpr int kMaxPhotoSide = 4096;

    // "Dr. Ann "Annie" Lee, Jr. Acme"; a nickname alone gives "".
    QString contactName() const;
    QString compositeName() const { return contactName(); }

    // ---- multi-valued groups ----
    QVariantList arrayForProperty(ABProperty property) const;
    // Null without entries; "" for an unlabelled entry.
    std::optional<QStringList> labelsForProperty(ABProperty property) const;
    QVariantList dictionaryArrayForProperty(ABProperty property) const;
    // Replaces the group with the multi-value dictionaries of the list (others skipped).
    bool setMultiValue(const QVariantList& dictionaries, ABProperty property);

    bool useLocalizedPropertiesInLabels = false;

    QVariantList emailArray() const { return arrayForProperty(ABProperty::kABEmailProperty); }
    std::optional<QStringList> emailLabels() const { return labelsForProperty(ABProperty::kABEmailProperty); }
    QVariantList emailDictionaries() const { return dictionaryArrayForProperty(ABProperty::kABEmailProperty); }
    void setEmailDictionaries(const QVariantList& l) { setMultiValue(l, ABProperty::kABEmailProperty); }
    QVariantList phoneArray() const { return arrayForProperty(ABProperty::kABPhoneProperty); }
    std::optional<QStringList> phoneLabels() const { return labelsForProperty(ABProperty::kABPhoneProperty); }
    QVariantList phoneDictionaries() const { return dictionaryArrayForProperty(ABProperty::kABPhoneProperty); }
    void setPhoneDictionaries(const QVariantList& l) { setMultiValue(l, ABProperty::kABPhoneProperty); }
    QVariantList urlArray() const { return arrayForProperty(ABProperty::kABURLsProperty); }
    std::optional<QStringList> urlLabels() const { return labelsForProperty(ABProperty::kABURLsProperty); }
    QVariantList urlDictionaries() const { return dictionaryArrayForProperty(ABProperty::kABURLsProperty); }
    void setUrlDictionaries(const QVariantList& l) { setMultiValue(l, ABProperty::kABURLsProperty); }
    QVariantList relatedNameArray() const { return arrayForProperty(ABProperty::kABRelatedNamesProperty); }
    std::optional<QStringList> relatedNameLabels() const { return labelsForProperty(ABProperty::kABRelatedNamesProperty); }
    QVariantList relatedNameDictionaries() const { return dictionaryArrayForProperty(ABProperty::kABRelatedNamesProperty); }
    void setRelatedNameDictionaries(const QVariantList& l) { setMultiValue(l, ABProperty::kABRelatedNamesProperty); }
    QVariantList dateArray() const { return arrayForProperty(ABProperty::kABOtherDatesProperty); }
    std::optional<QStringList> dateLabels() const { return labelsForProperty(ABProperty::kABOtherDatesProperty); }
    QVariantList dateDictionaries() const { return dictionaryArrayForProperty(ABProperty::kABOtherDatesProperty); }
    void setDateDictionaries(const QVariantList& l) { setMultiValue(l, ABProperty::kABOtherDatesProperty); }
    QVariantList addressArray() const { return arrayForProperty(ABProperty::kABAddressProperty); }
    std::optional<QStringList> addressLabels() const { return labelsForProperty(ABProperty::kABAddressProperty); }
    QVariantList addressDictionaries() const { return dictionaryArrayForProperty(ABProperty::kABAddressProperty); }
    void setAddressDictionaries(const QVariantList& l) { setMultiValue(l, ABProperty::kABAddressProperty); }
    QVariantList imArray() const { return arrayForProperty(ABProperty::kABInstantMessageProperty); }
    std::optional<QStringList> imLabels() const { return labelsForProperty(ABProperty::kABInstantMessageProperty); }
    QVariantList imDictionaries() const { return dictionaryArrayForProperty(ABProperty::kABInstantMessageProperty); }
    void setImDictionaries(const QVariantList& l) { setMultiValue(l, ABProperty::kABInstantMessageProperty); }
    QVariantList socialArray() const { return arrayForProperty(ABProperty::kABSocialProfileProperty); }
    std::optional<QStringList> socialLabels() const { return labelsForProperty(ABProperty::kABSocialProfileProperty); }
    QVariantList socialDictionaries() const { return dictionaryArrayForProperty(ABProperty::kABSocialProfileProperty); }
    void setSocialDictionaries(const QVariantList& l) { setMultiValue(l, ABProperty::kABSocialProfileProperty); }

    // Appending one entry: false unless `dictionary` is a multi-value dictionary.
    bool addEntry(const QVariant& dictionary, ABProperty property);
    bool addEmail(const QVariant& d) { return addEntry(d, ABProperty::kABEmailProperty); }
    bool addPhone(const QVariant& d) { return addEntry(d, ABProperty::kABPhoneProperty); }
    bool addURL(const QVariant& d) { return addEntry(d, ABProperty::kABURLsProperty); }
    bool addRelation(const QVariant& d) { return addEntry(d, ABProperty::kABRelatedNamesProperty); }
    bool addAddress(const QVariant& d) { return addEntry(d, ABProperty::kABAddressProperty); }
    bool addIM(const QVariant& d) { return addEntry(d, ABProperty::kABInstantMessageProperty); }
    bool addSocial(const QVariant& d) { return addEntry(d, ABProperty::kABSocialProfileProperty); }
    // Value and label; false for a null value.
    bool addItem(const QVariant& value, const QString& label, ABProperty property);
    bool addEmailItem(const QVariant& v, const QString& l) { return addItem(v, l, ABProperty::kABEmailProperty); }
    bool addPhoneItem(const QVariant& v, const QString& l) { return addItem(v, l, ABProperty::kABPhoneProperty); }
    bool addURLItem(const QVariant& v, const QString& l) { return addItem(v, l, ABProperty::kABURLsProperty); }
    bool addRelationItem(const QVariant& v, const QString& l) { return addItem(v, l, ABProperty::kABRelatedNamesProperty); }
    bool addAddressItem(const QVariant& v, const QString& l) { return addItem(v, l, ABProperty::kABAddressProperty); }
    bool addIMItem(const QVariant& v, const QString& l) { return addItem(v, l, ABProperty::kABInstantMessageProperty); }
    bool addSocialItem(const QVariant& v, const QString& l) { return addItem(v, l, ABProperty::kABSocialProfileProperty); }

    // The group as "label:value" pairs separated by blanks, labels localised.
    QString phonenumbers();
    QString emailaddresses();
    QString urls();

    // ---- value dictionaries ----
    static bool isMultivalueDictionary(const QVariant& value);
    static QVariantMap dictionaryWithValue(const QVariant& value, const QString& label);
    static QVariantMap addressWithStreet(const QString& street, const QString& city, const QString& state,
                                         const QString& zip, const QString& country, const QString& code);
    static QVariantMap socialWithURL(const QString& url, const QString& service, const QString& username,
                                     const QString& identifier);
    static QVariantMap imWithService(const QString& service, const QString& user);
    // A label's words for people: the known labels translated, others as stored.
    static QString localizedPropertyName(const QString& label);

    // ---- whole-person forms ----
    QByteArray vCardRepresentation() const;
    QString stringRepresentation() const;
    QVariantMap baseDictionaryRepresentation() const;
    QVariantMap dictionaryRepresentation() const; // adds "Image" (a QImage)
    // XML property lists; null when the dictionary holds no property-list value (an image).
    QByteArray baseDataRepresentation() const;
    QByteArray dataRepresentation() const;

private:
    void didChange();
    platform::eventstore::ContactRef m_record;
};
