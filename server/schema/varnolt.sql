/* Schema of the server database Db/varnolt.fdb. The build runs this script with isql-fb
   right after creating the file (dialect 3, default character set UTF8).
   Identifiers are quoted and mixed case, as the server's statements write them.
   Flag columns hold 'T' or 'F'; text columns are UTF8; long user content is BLOB text. */

SET AUTODDL ON;

CREATE DOMAIN "TFlag" AS CHAR(1) CHECK (VALUE IN ('T', 'F'));

/* ---- Departments ---- */

CREATE GENERATOR "GEN_Departments_depID";

CREATE TABLE "Departments" (
  "depID"            INTEGER NOT NULL,
  "depName"          VARCHAR(50) NOT NULL,
  "depDescription"   VARCHAR(255),
  "depAllowRegister" "TFlag" DEFAULT 'T' NOT NULL,
  CONSTRAINT "PK_Departments" PRIMARY KEY ("depID"),
  CONSTRAINT "UQ_Departments_depName" UNIQUE ("depName")
);
CREATE INDEX "IX_Departments_depName_Upper" ON "Departments" COMPUTED BY (UPPER("depName"));

/* ---- Users ---- */

CREATE GENERATOR "GEN_Users_usrID";

CREATE TABLE "Users" (
  "usrID"                 INTEGER NOT NULL,
  "usrEnabled"            "TFlag" DEFAULT 'T' NOT NULL,
  "usrDepartmentID"       INTEGER NOT NULL,
  "usrLDAPAuthentication" "TFlag" DEFAULT 'F' NOT NULL,
  "usrUserName"           VARCHAR(50) NOT NULL,
  "usrPassword"           VARCHAR(100) DEFAULT '' NOT NULL,
  "usrFirstName"          VARCHAR(50),
  "usrLastName"           VARCHAR(50),
  "usrEMail"              VARCHAR(250),
  "usrBusinessTitle"      VARCHAR(250),
  "usrCreationDate"       TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  "usrLastLoginDate"      TIMESTAMP,
  "usrLastLoginIP"        VARCHAR(50),
  "usrGender"             VARCHAR(20),
  "usrBirthDay"           INTEGER,
  "usrBirthMonth"         INTEGER,
  "usrBirthYear"          INTEGER,
  "usrBusinessAddress"    VARCHAR(250),
  "usrBusinessCity"       VARCHAR(250),
  "usrBusinessState"      VARCHAR(250),
  "usrBusinessCompany"    VARCHAR(250),
  "usrBusinessPhone"      VARCHAR(250),
  "usrBusinessFax"        VARCHAR(250),
  "usrBusinessMobile"     VARCHAR(250),
  "usrBusinessWeb"        VARCHAR(250),
  "usrPersonalAddress"    VARCHAR(250),
  "usrPersonalCity"       VARCHAR(250),
  "usrPersonalState"      VARCHAR(250),
  "usrPersonalPhone"      VARCHAR(250),
  "usrPersonalFax"        VARCHAR(250),
  "usrPersonalMobile"     VARCHAR(250),
  "usrPersonalWeb"        VARCHAR(250),
  "usrNotes"              BLOB SUB_TYPE TEXT,
  CONSTRAINT "PK_Users" PRIMARY KEY ("usrID"),
  /* Registration stores names lower-cased; the web administration compares them exactly. */
  CONSTRAINT "UQ_Users_usrUserName" UNIQUE ("usrUserName")
);
/* The messenger finds users by upper-cased name. */
CREATE INDEX "IX_Users_usrUserName_Upper" ON "Users" COMPUTED BY (UPPER("usrUserName"));
CREATE INDEX "IX_Users_usrDepartmentID" ON "Users" ("usrDepartmentID");

/* ---- Contacts and groups ---- */

CREATE TABLE "Contacts" (
  "cntUserID"    INTEGER NOT NULL,
  "cntContactID" INTEGER NOT NULL,
  "cntGroupID"   INTEGER DEFAULT 0 NOT NULL,  /* 0: in no group */
  CONSTRAINT "PK_Contacts" PRIMARY KEY ("cntUserID", "cntContactID")
);
CREATE INDEX "IX_Contacts_cntContactID" ON "Contacts" ("cntContactID");
CREATE INDEX "IX_Contacts_cntGroupID" ON "Contacts" ("cntGroupID");

CREATE GENERATOR "GEN_Groups_grpID";

CREATE TABLE "Groups" (
  "grpID"     INTEGER NOT NULL,
  "grpUserID" INTEGER NOT NULL,
  "grpName"   VARCHAR(250),
  CONSTRAINT "PK_Groups" PRIMARY KEY ("grpID")
);
CREATE INDEX "IX_Groups_grpUserID" ON "Groups" ("grpUserID");

/* ---- Pictures and reminders ---- */

CREATE TABLE "Pictures" (
  "picUserID" INTEGER NOT NULL,
  "picData"   BLOB SUB_TYPE TEXT,  /* the picture's Base64 text */
  CONSTRAINT "PK_Pictures" PRIMARY KEY ("picUserID")
);

CREATE GENERATOR "GEN_Reminders_rmdID";

CREATE TABLE "Reminders" (
  "rmdID"     INTEGER NOT NULL,
  "rmdUserID" INTEGER NOT NULL,
  "rmdDate"   TIMESTAMP NOT NULL,
  "rmdText"   BLOB SUB_TYPE TEXT,
  CONSTRAINT "PK_Reminders" PRIMARY KEY ("rmdID")
);
CREATE INDEX "IX_Reminders_rmdUserID" ON "Reminders" ("rmdUserID");
CREATE INDEX "IX_Reminders_rmdDate" ON "Reminders" ("rmdDate");

/* ---- Stored for users who are offline ---- */

CREATE GENERATOR "GEN_MessagesOffline_msoID";

CREATE TABLE "MessagesOffline" (
  "msoID"        INTEGER NOT NULL,
  "msoDate"      TIMESTAMP NOT NULL,
  "msoUserID"    INTEGER NOT NULL,
  "msoContactID" INTEGER NOT NULL,
  "msoFontName"  VARCHAR(100),
  "msoFontSize"  INTEGER,
  "msoFontColor" INTEGER,
  "msoFontStyle" VARCHAR(100),
  "msoBody"      BLOB SUB_TYPE TEXT,
  CONSTRAINT "PK_MessagesOffline" PRIMARY KEY ("msoID")
);
CREATE INDEX "IX_MessagesOffline_msoContactID" ON "MessagesOffline" ("msoContactID");

CREATE GENERATOR "GEN_AnnouncementsOffline_anoID";

CREATE TABLE "AnnouncementsOffline" (
  "anoID"        INTEGER NOT NULL,
  "anoDate"      TIMESTAMP NOT NULL,
  "anoUserID"    INTEGER NOT NULL,
  "anoContactID" INTEGER NOT NULL,
  "anoFontName"  VARCHAR(100),
  "anoFontSize"  INTEGER,
  "anoFontColor" INTEGER,
  "anoFontStyle" VARCHAR(100),
  "anoSubject"   BLOB SUB_TYPE TEXT,
  "anoBody"      BLOB SUB_TYPE TEXT,
  CONSTRAINT "PK_AnnouncementsOffline" PRIMARY KEY ("anoID")
);
CREATE INDEX "IX_AnnOffline_anoContactID" ON "AnnouncementsOffline" ("anoContactID");

CREATE GENERATOR "GEN_VoiceMessagesOffline_vmoID";

CREATE TABLE "VoiceMessagesOffline" (
  "vmoID"        INTEGER NOT NULL,
  "vmoDate"      TIMESTAMP NOT NULL,
  "vmoUserID"    INTEGER NOT NULL,
  "vmoContactID" INTEGER NOT NULL,
  "vmoData"      BLOB SUB_TYPE BINARY,  /* the recording's Base64 text */
  CONSTRAINT "PK_VoiceMessagesOffline" PRIMARY KEY ("vmoID")
);
CREATE INDEX "IX_VoiceOffline_vmoContactID" ON "VoiceMessagesOffline" ("vmoContactID");

/* ---- Archives searched by the web administration ---- */

CREATE GENERATOR "GEN_MessagesArchive_msaID";

CREATE TABLE "MessagesArchive" (
  "msaID"        BIGINT NOT NULL,
  "msaDate"      TIMESTAMP NOT NULL,
  "msaUserID"    INTEGER NOT NULL,
  "msaContactID" INTEGER NOT NULL,
  "msaFontName"  VARCHAR(100),
  "msaFontSize"  INTEGER,
  "msaFontColor" INTEGER,
  "msaFontStyle" VARCHAR(100),
  "msaBody"      BLOB SUB_TYPE TEXT,
  CONSTRAINT "PK_MessagesArchive" PRIMARY KEY ("msaID")
);
CREATE INDEX "IX_MessagesArchive_msaDate" ON "MessagesArchive" ("msaDate");

CREATE GENERATOR "GEN_AnnouncementsArchive_anaID";

CREATE TABLE "AnnouncementsArchive" (
  "anaID"         BIGINT NOT NULL,
  "anaDate"       TIMESTAMP NOT NULL,
  "anaUserID"     INTEGER NOT NULL,
  "anaJustOnline" "TFlag" DEFAULT 'F' NOT NULL,
  "anaReceivers"  BLOB SUB_TYPE TEXT,  /* expanded receiver names joined by commas */
  "anaFontName"   VARCHAR(100),
  "anaFontSize"   INTEGER,
  "anaFontColor"  INTEGER,
  "anaFontStyle"  VARCHAR(100),
  "anaSubject"    BLOB SUB_TYPE TEXT,
  "anaBody"       BLOB SUB_TYPE TEXT,
  CONSTRAINT "PK_AnnouncementsArchive" PRIMARY KEY ("anaID")
);
CREATE INDEX "IX_AnnouncementsArchive_anaDate" ON "AnnouncementsArchive" ("anaDate");

CREATE GENERATOR "GEN_ConferencesArchive_cfaID";

CREATE TABLE "ConferencesArchive" (
  "cfaID"       BIGINT NOT NULL,
  "cfaDate"     TIMESTAMP NOT NULL,
  "cfaUserID"   INTEGER NOT NULL,
  "cfaRoomName" VARCHAR(250),
  "cfaText"     BLOB SUB_TYPE TEXT,
  CONSTRAINT "PK_ConferencesArchive" PRIMARY KEY ("cfaID")
);
CREATE INDEX "IX_ConferencesArchive_cfaDate" ON "ConferencesArchive" ("cfaDate");

/* ---- Keys ---- */

SET TERM ^ ;

/* Tables whose inserts name no key take the next value of their generator. */
CREATE TRIGGER "Departments_BI" FOR "Departments" ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW."depID" IS NULL) THEN NEW."depID" = GEN_ID("GEN_Departments_depID", 1);
END^

CREATE TRIGGER "Users_BI" FOR "Users" ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW."usrID" IS NULL) THEN NEW."usrID" = GEN_ID("GEN_Users_usrID", 1);
END^

CREATE TRIGGER "MessagesOffline_BI" FOR "MessagesOffline" ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW."msoID" IS NULL) THEN NEW."msoID" = GEN_ID("GEN_MessagesOffline_msoID", 1);
END^

CREATE TRIGGER "AnnouncementsOffline_BI" FOR "AnnouncementsOffline" ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW."anoID" IS NULL) THEN NEW."anoID" = GEN_ID("GEN_AnnouncementsOffline_anoID", 1);
END^

CREATE TRIGGER "VoiceMessagesOffline_BI" FOR "VoiceMessagesOffline" ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW."vmoID" IS NULL) THEN NEW."vmoID" = GEN_ID("GEN_VoiceMessagesOffline_vmoID", 1);
END^

CREATE TRIGGER "MessagesArchive_BI" FOR "MessagesArchive" ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW."msaID" IS NULL) THEN NEW."msaID" = GEN_ID("GEN_MessagesArchive_msaID", 1);
END^

CREATE TRIGGER "AnnouncementsArchive_BI" FOR "AnnouncementsArchive" ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW."anaID" IS NULL) THEN NEW."anaID" = GEN_ID("GEN_AnnouncementsArchive_anaID", 1);
END^

CREATE TRIGGER "ConferencesArchive_BI" FOR "ConferencesArchive" ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW."cfaID" IS NULL) THEN NEW."cfaID" = GEN_ID("GEN_ConferencesArchive_cfaID", 1);
END^

/* Groups and reminders get their key first, so that the server can answer with it. */
CREATE PROCEDURE "Groups_grpID_AUTO" RETURNS ("ID" INTEGER) AS
BEGIN
  "ID" = GEN_ID("GEN_Groups_grpID", 1);
END^

CREATE PROCEDURE "Reminders_rmdID_AUTO" RETURNS ("ID" INTEGER) AS
BEGIN
  "ID" = GEN_ID("GEN_Reminders_rmdID", 1);
END^

SET TERM ; ^

/* ---- Initial rows ---- */

/* Lets users register on a new server before an administrator has made any department. */
INSERT INTO "Departments" ("depName", "depDescription", "depAllowRegister") VALUES ('_Default', '', 'T');

COMMIT;
